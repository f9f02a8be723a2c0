/*
 * Serves scripted HTTP answers to tests through Qt signals, so the owning thread needs a running
 * event loop. Each accepted connection gets its own buffer in serve(), which waits for a complete
 * request, records it and then picks the answer. A held path comes first, then a handler, a raw
 * answer and a fixed page, with a 404 when none matches. Delivery settings shape only the last
 * two, pages and the 404. The lookup happens when a request is complete, so a test can change
 * answers between requests.
 */
#include "testing/loopback_server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray read_data_file(const char* name) {
    QFile file(QStringLiteral(LOOPBACK_TEST_DATA "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Binding to port 0 lets the system pick a port, which getsockname() then reads back. The socket
// is closed before returning, so the port is not reserved for the caller.
quint16 free_loopback_port() {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

namespace {

std::unique_ptr<QSslServer> tls_server(const QSslCertificate& certificate, const QSslKey& key) {
    auto tls = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // The server does not ask clients for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls->setSslConfiguration(configuration);
    return tls;
}

}  // namespace

LoopbackServer::LoopbackServer(Transport transport, quint16 port, Loopback loopback) {
    if (transport == Transport::Tls) {
        tls_ = true;
        server_ = tls_server(QSslCertificate(read_data_file("loopback-test.crt")),
                             QSslKey(read_data_file("loopback-test.key"), QSsl::Rsa));
    } else {
        server_ = std::make_unique<QTcpServer>();
    }
    listen(port, loopback);
}

LoopbackServer::LoopbackServer(const QSslCertificate& certificate, const QSslKey& key) {
    server_ = tls_server(certificate, key);
    tls_ = true;
    listen(0);
}

void LoopbackServer::listen(quint16 port, Loopback loopback) {
    loopback_ = loopback;
    // Connected before listening starts, so no connection is missed. The loop empties the queue,
    // since several connections may be waiting by the time the signal is handled.
    connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = server_->nextPendingConnection()) serve(socket);
    });
    server_->listen(loopback == Loopback::Ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, port);
}

LoopbackServer::~LoopbackServer() = default;

bool LoopbackServer::listening() const {
    return server_->isListening();
}
quint16 LoopbackServer::port() const {
    return server_->serverPort();
}
QString LoopbackServer::origin() const {
    return QStringLiteral("%1://%2:%3")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"),
             loopback_ == Loopback::Ipv6 ? QStringLiteral("[::1]") : QStringLiteral("127.0.0.1"))
        .arg(port());
}

void LoopbackServer::set_page(const QByteArray& path, const QByteArray& body, const QByteArray& content_type) {
    pages_[path] = {body, content_type};
}

// The reply is stored as a raw answer, so it wins over a set_page() entry for the same path, and
// delivery settings do not affect it.
void LoopbackServer::set_page_with_policy(const QByteArray& path, const QByteArray& body, const QByteArray& policy) {
    set_raw_answer(
        path, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Security-Policy: " + policy +
                  "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void LoopbackServer::set_raw_answer(const QByteArray& path, const QByteArray& answer, AfterAnswer after) {
    raw_answers_[path] = {answer, after};
}

void LoopbackServer::hold(const QByteArray& path) {
    // Looking up the key creates an empty list, and it is the key's presence that serve() tests.
    // Holding a path again keeps the requests already waiting.
    held_[path];
}

int LoopbackServer::held(const QByteArray& path) const {
    int waiting = 0;
    for (const QPointer<QTcpSocket>& socket : held_.value(path)) {
        // A client that gave up leaves a null pointer or a disconnected socket behind, and neither
        // counts as waiting.
        if (socket && socket->state() == QAbstractSocket::ConnectedState) ++waiting;
    }
    return waiting;
}

void LoopbackServer::release(const QByteArray& path, const QByteArray& answer) {
    // Taking the entry out also ends the hold, so later requests move on to the raw answer set
    // next, unless the path has a handler, which comes first.
    const QList<QPointer<QTcpSocket>> waiting = held_.take(path);
    set_raw_answer(path, answer);
    for (const QPointer<QTcpSocket>& socket : waiting) {
        if (!socket) continue;
        socket->write(answer);
        socket->disconnectFromHost();
    }
}

int LoopbackServer::count(const QString& path) const {
    int total = 0;
    for (const QString& request : requests_) {
        // The query is cut from the recorded target only: "/a?x=1" counts for "/a", while a path
        // passed in with a query matches nothing.
        if (request.section(QLatin1Char('?'), 0, 0) == path) ++total;
    }
    return total;
}

void LoopbackServer::set_handler(const QByteArray& path, Handler handler) {
    handlers_[path] = std::move(handler);
}

QList<LoopbackServer::Request> LoopbackServer::requests_to(const QByteArray& path) const {
    QList<Request> matching;
    for (const Request& request : received_) {
        if (request.target.split('?').first() == path) matching << request;
    }
    return matching;
}

void LoopbackServer::serve(QTcpSocket* socket) {
    // A request may arrive in several pieces, so the buffer has to outlive this call; the lambda's
    // shared pointer keeps it for as long as the connection to the signal exists.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype header_end = buffer->indexOf("\r\n\r\n");
        if (header_end < 0) return;
        qsizetype body_length = 0;
        for (const QByteArray& line : buffer->left(header_end).split('\n')) {
            // 15 is the length of "content-length:". For "Content-Length: 12\r" the rest is "
            // 12\r", which trims to 12. Without this header the body length stays 0.
            if (line.toLower().startsWith("content-length:")) body_length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With header_end at 60 and a body of 12 bytes, the
        // request is complete at 76 bytes; until then the next readyRead tries again.
        if (buffer->size() < header_end + 4 + body_length) return;
        const QList<QByteArray> request_line = buffer->left(buffer->indexOf("\r\n")).split(' ');
        const QByteArray target = request_line.value(1);
        // Recording comes before the answer is chosen, so held requests and those that end in a
        // 404 are listed too. The handler below relies on this entry being the last.
        received_ << Request{request_line.value(0), target, buffer->mid(header_end + 4, body_length)};
        request_heads_ << buffer->left(header_end);
        // A connection that is held open can bring another request, which must start from an empty
        // buffer.
        buffer->clear();
        requests_ << QString::fromUtf8(target);
        const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        if (const auto held = held_.find(path); held != held_.end()) {
            // The socket stays open without an answer until release() writes one or the client
            // leaves.
            held->append(socket);
            return;
        }
        if (const auto handler = handlers_.constFind(path); handler != handlers_.constEnd()) {
            socket->write((*handler)(received_.last()));
            socket->disconnectFromHost();
            return;
        }
        if (const auto raw = raw_answers_.constFind(path); raw != raw_answers_.constEnd()) {
            socket->write(raw->first);
            // disconnectFromHost() lets the bytes still queued go out before it closes. With
            // HoldOpen the client is left waiting for more.
            if (raw->second == AfterAnswer::Close) socket->disconnectFromHost();
            return;
        }
        const auto page = pages_.constFind(path);
        const bool found = page != pages_.constEnd();
        const QByteArray body = found ? page->first : QByteArray("not found");
        QByteArray response = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
        response += "Content-Type: " + (found ? page->second : QByteArray("text/plain")) + "\r\n";
        response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        response += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
        const Delivery delivery = deliveries_.value(path);
        // Content-Length above still announces the whole body: with 100 bytes and cut_after 30,
        // the client is promised 100 and gets 30 before the close. The default of -1 sends
        // everything.
        const QByteArray sent = delivery.cut_after >= 0 ? body.left(delivery.cut_after) : body;
        // The client may leave during a delay and the socket be deleted, so the delayed writes
        // check this pointer first.
        QPointer<QTcpSocket> alive(socket);
        const auto write = [alive](const QByteArray& bytes, bool last) {
            if (!alive) return;
            alive->write(bytes);
            if (last) alive->disconnectFromHost();
        };
        // If 30 bytes are to be sent and sent_at_once is 10, head carries the headers and 10
        // bytes, and rest the other 20. With the default of 0, head is the headers alone.
        const auto answer = [this, write, delivery, head = response + sent.left(delivery.sent_at_once),
                             rest = sent.mid(delivery.sent_at_once)] {
            if (delivery.body_delay_ms <= 0) {
                write(head + rest, true);
                return;
            }
            write(head, false);
            QTimer::singleShot(delivery.body_delay_ms, this, [write, rest] { write(rest, true); });
        };
        // The two delays add up: with 200 ms for the answer and 300 ms for the body, the headers
        // go at 200 and the rest at about 500. Both timers are tied to this server and do not fire
        // once it is destroyed.
        if (delivery.answer_delay_ms > 0)
            QTimer::singleShot(delivery.answer_delay_ms, this, answer);
        else
            answer();
    });
}
