#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for pages of remote origins in tests.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTcpServer>

struct TestRoute {
    TestRoute() = default;
    TestRoute(QByteArray body_, QByteArray content_type_ = "text/html; charset=utf-8", int delay_ms_ = 0,
              QByteArray extra_headers_ = {})
        : body(std::move(body_)),
          content_type(std::move(content_type_)),
          delay_ms(delay_ms_),
          extra_headers(std::move(extra_headers_)) {}

    QByteArray body;
    QByteArray content_type = "text/html; charset=utf-8";
    int delay_ms = 0;          // before the response is sent
    QByteArray extra_headers;  // each line ending in "\r\n"
};

class TestHttpServer : public QTcpServer {
    Q_OBJECT
public:
    TestHttpServer();
    void route(const QString& path, TestRoute route) { routes_[path] = std::move(route); }
    QString origin() const;
    QString url(const QString& path) const { return origin() + path; }
    int requests(const QString& path) const { return counts_.value(path); }

private:
    void serve();
    QMap<QString, TestRoute> routes_;
    QMap<QString, int> counts_;
};
