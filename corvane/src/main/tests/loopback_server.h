#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or with TLS (the test
// certificate in tests/data). Answers fixed pages by path and records every
// request line's target. Runs on the thread that made it.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QTcpServer;

class LoopbackServer : public QObject {
  Q_OBJECT
 public:
  enum class Transport { Plain, Tls };

  explicit LoopbackServer(Transport transport, quint16 port = 0);
  ~LoopbackServer() override;

  bool listening() const;
  quint16 port() const;

  // The page answered for a path (the request target without its query).
  void set_page(const QByteArray& path, const QByteArray& body,
                const QByteArray& content_type = "text/html; charset=utf-8");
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
  int count(const QString& path) const;

 private:
  void serve(class QTcpSocket* socket);

  std::unique_ptr<QTcpServer> server_;
  QMap<QByteArray, QPair<QByteArray, QByteArray>> pages_;
  QMap<QByteArray, Handler> handlers_;
  QStringList requests_;
  QList<Request> received_;
};

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 free_loopback_port();
