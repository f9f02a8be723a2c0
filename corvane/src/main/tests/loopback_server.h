#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or with TLS (the test
// certificate in tests/data). Answers fixed pages by path and records every
// request line's target. Runs on the thread that made it.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QStringList>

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
  // How a page's body is sent: the rest after a delay (the headers and the
  // first `sent_at_once` bytes go at once), or cut off after `cut_after`
  // bytes while the headers announce it whole.
  struct Delivery {
    int body_delay_ms = 0;
    qsizetype cut_after = -1;
    qsizetype sent_at_once = 0;
  };
  void set_delivery(const QByteArray& path, Delivery delivery) { deliveries_[path] = delivery; }
  // Request targets (path and query) in arrival order.
  QStringList requests() const { return requests_; }
  int count(const QString& path) const;

 private:
  void serve(class QTcpSocket* socket);

  std::unique_ptr<QTcpServer> server_;
  QMap<QByteArray, QPair<QByteArray, QByteArray>> pages_;
  QMap<QByteArray, Delivery> deliveries_;
  QStringList requests_;
};

// A free TCP port on 127.0.0.1 at the time of asking.
quint16 free_loopback_port();
