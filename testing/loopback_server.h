#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or with TLS (the test
// certificate in tests/data, or one of the test's own). Answers fixed pages by
// path and records every request line's target. Runs on the thread that made
// it.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

class LoopbackServer : public QObject {
    Q_OBJECT
public:
    enum class Transport { Plain, Tls };
    // The loopback address it listens on: 127.0.0.1, or ::1.
    enum class Loopback { Ipv4, Ipv6 };

    explicit LoopbackServer(Transport transport, quint16 port = 0, Loopback loopback = Loopback::Ipv4);
    // TLS with the given certificate and key.
    LoopbackServer(const QSslCertificate& certificate, const QSslKey& key);
    ~LoopbackServer() override;

    bool listening() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" ("https" with TLS; "[::1]" on IPv6), and an address on it.
    QString origin() const;
    QString url(const QString& path) const { return origin() + path; }

    // The page answered for a path (the request target without its query).
    void set_page(const QByteArray& path, const QByteArray& body,
                  const QByteArray& content_type = "text/html; charset=utf-8");
    // An HTML page sent with a Content-Security-Policy header.
    void set_page_with_policy(const QByteArray& path, const QByteArray& body, const QByteArray& policy);
    // One request as it arrived; the body is read by its Content-Length.
    struct Request {
        QByteArray method;
        QByteArray target;
        QByteArray body;
    };
    // Answers a path (the target without its query) with the whole HTTP reply
    // the handler writes, status line and headers included.
    using Handler = std::function<QByteArray(const Request& request)>;
    void set_handler(const QByteArray& path, Handler handler);

    // Request targets (path and query) in arrival order.
    QStringList requests() const { return requests_; }
    // The requests to a path, whole, in arrival order.
    QList<Request> requests_to(const QByteArray& path) const;
    // The bytes written as they stand for a path: status line, headers and
    // body. The connection is closed after them, or held open (a server that
    // stalls).
    enum class AfterAnswer { Close, HoldOpen };
    void set_raw_answer(const QByteArray& path, const QByteArray& answer, AfterAnswer after = AfterAnswer::Close);
    // Requests to a path get no answer until release() gives one (a server
    // that makes the client wait as long as the test wishes).
    void hold(const QByteArray& path);
    // How many requests to a held path wait for their answer.
    int held(const QByteArray& path) const;
    // Writes the bytes (status line, headers and body) to every request that
    // waits on the path and closes them; later requests to it get the same.
    void release(const QByteArray& path, const QByteArray& answer);
    // How a page's body is sent: the rest after a delay (the headers and the
    // first `sent_at_once` bytes go at once), or cut off after `cut_after`
    // bytes while the headers announce it whole. A whole answer can come late
    // too, headers and all (a slow server rather than a slow body).
    struct Delivery {
        int body_delay_ms = 0;
        qsizetype cut_after = -1;
        qsizetype sent_at_once = 0;
        int answer_delay_ms = 0;
    };
    void set_delivery(const QByteArray& path, Delivery delivery) { deliveries_[path] = delivery; }
    // Each request's head (request line and headers), in arrival order.
    QList<QByteArray> request_heads() const { return request_heads_; }
    int count(const QString& path) const;

private:
    void listen(quint16 port, Loopback loopback = Loopback::Ipv4);
    void serve(class QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    Loopback loopback_ = Loopback::Ipv4;
    QMap<QByteArray, QPair<QByteArray, QByteArray>> pages_;
    QMap<QByteArray, Handler> handlers_;
    QMap<QByteArray, QPair<QByteArray, AfterAnswer>> raw_answers_;
    QMap<QByteArray, Delivery> deliveries_;
    QMap<QByteArray, QList<QPointer<QTcpSocket>>> held_;
    QStringList requests_;
    QList<Request> received_;
    QList<QByteArray> request_heads_;
};

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 free_loopback_port();
