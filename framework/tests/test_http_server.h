#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for pages of remote origins in tests.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTcpServer>

struct TestRoute {
  QByteArray body;
  QByteArray content_type = "text/html; charset=utf-8";
  int delay_ms = 0;  // before the response is sent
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
