#include "test_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

TestHttpServer::TestHttpServer() {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, &TestHttpServer::serve);
}

QString TestHttpServer::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void TestHttpServer::serve() {
    while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray request = socket->property("request").toByteArray() + socket->readAll();
            socket->setProperty("request", request);
            if (!request.contains("\r\n\r\n")) return;
            socket->setProperty("request", QByteArray());
            const QList<QByteArray> first = request.left(request.indexOf("\r\n")).split(' ');
            QString path = first.size() > 1 ? QString::fromLatin1(first.at(1)) : QString();
            path = path.section(QLatin1Char('?'), 0, 0);
            counts_[path] += 1;
            const auto found = routes_.constFind(path);
            QByteArray response;
            int delay = 0;
            if (found == routes_.constEnd()) {
                response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else {
                delay = found->delay_ms;
                response = "HTTP/1.1 200 OK\r\nContent-Type: " + found->content_type + "\r\n" + found->extra_headers +
                           "Cache-Control: no-store\r\nContent-Length: " + QByteArray::number(found->body.size()) +
                           "\r\nConnection: close\r\n\r\n" + found->body;
            }
            QPointer<QTcpSocket> guarded(socket);
            QTimer::singleShot(delay, socket, [guarded, response] {
                if (!guarded) return;
                guarded->write(response);
                guarded->disconnectFromHost();
            });
        });
    }
}
