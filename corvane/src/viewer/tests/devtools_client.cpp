/*
 * Wraps the asynchronous debugging protocol in calls that block while the event loop keeps
 * turning. DevTools reads the list of targets over HTTP and waits for the wanted page, whose web
 * socket address then goes to a DevToolsPage. There, evaluate and click both go through send,
 * which numbers each call and waits for the reply with that number. Only the latest reply is kept,
 * so one call has to end before the next begins.
 */
#include "viewer/tests/devtools_client.h"

#include "testing/program_waiting.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWebSocket>

// Returns even when the wait runs out without a connection; connected() tells the two cases apart.
DevToolsPage::DevToolsPage(const QString& web_socket_url) : socket_(std::make_unique<QWebSocket>()) {
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, [this](const QString& message) {
        const QJsonObject reply = QJsonDocument::fromJson(message.toUtf8()).object();
        if (!reply.contains(QStringLiteral("id"))) return;  // an event
        last_reply_id_ = reply.value(QStringLiteral("id")).toInt();
        last_reply_ = reply;
    });
    socket_->open(QUrl(web_socket_url));
    wait_until([this] { return connected(); }, 30000);
}

DevToolsPage::~DevToolsPage() {
    socket_->close();
}

bool DevToolsPage::connected() const {
    return socket_->state() == QAbstractSocket::ConnectedState;
}

// Gives an empty object when no reply came in time, when the connection was lost, or when the
// reply has no "result".
QJsonObject DevToolsPage::send(const QString& method, const QJsonObject& params) {
    // Numbers start at 1 and last_reply_id_ at -1, so nothing matches before a first reply. Should
    // call 3 time out and its reply arrive during call 4, the number 3 does not match and the wait
    // goes on.
    const int id = ++next_id_;
    QJsonObject call{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}};
    if (!params.isEmpty()) call.insert(QStringLiteral("params"), params);
    socket_->sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    wait_until([&] { return last_reply_id_ == id || !connected(); }, 120000);
    if (last_reply_id_ != id) return {};
    return last_reply_.value(QStringLiteral("result")).toObject();
}

QJsonValue DevToolsPage::evaluate(const QString& expression) {
    const QJsonObject result = send(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), expression},
                                                                         {QStringLiteral("returnByValue"), true},
                                                                         {QStringLiteral("awaitPromise"), true}});
    // A script that throws still yields an ordinary result, with the exception described inside
    // it.
    if (result.contains(QStringLiteral("exceptionDetails"))) {
        const QJsonObject details = result.value(QStringLiteral("exceptionDetails")).toObject();
        return QJsonObject{
            {QStringLiteral("exception"),
             details.value(QStringLiteral("exception")).toObject().value(QStringLiteral("description"))}};
    }
    // send has already removed the outer "result"; this inner one describes the script's value. An
    // expression that gives undefined has no "value", so the returned QJsonValue is undefined too.
    return result.value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
}

// The page needs both events for a click, and as send waits for each reply, the press is answered
// before the release goes out.
void DevToolsPage::click(double x, double y) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        send(QStringLiteral("Input.dispatchMouseEvent"), {{QStringLiteral("type"), QString::fromLatin1(type)},
                                                          {QStringLiteral("x"), x},
                                                          {QStringLiteral("y"), y},
                                                          {QStringLiteral("button"), QStringLiteral("left")},
                                                          {QStringLiteral("clickCount"), 1}});
    }
}

QJsonArray DevTools::pages() const {
    QNetworkAccessManager network;
    QNetworkReply* reply =
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/json/list").arg(port_))));
    // A refused connection also finishes the reply; its body is then no JSON array, and the list
    // comes out empty.
    wait_until([reply] { return reply->isFinished(); }, 10000);
    const QJsonArray all = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    QJsonArray pages;
    for (const QJsonValue& target : all) {
        if (target.toObject().value(QStringLiteral("type")).toString() == QLatin1String("page")) pages.append(target);
    }
    return pages;
}

std::unique_ptr<DevToolsPage> DevTools::open(const QString& url, const QString& title, int milliseconds) const {
    QString socket_url;
    const ::testing::AssertionResult listed = wait_while_running(
        *program_,
        [&] {
            for (const QJsonValue& page : pages()) {
                const QJsonObject target = page.toObject();
                // Both must match exactly, so a page whose title is not set yet is passed over
                // until a later look.
                if (target.value(QStringLiteral("url")).toString() == url &&
                    target.value(QStringLiteral("title")).toString() == title) {
                    socket_url = target.value(QStringLiteral("webSocketDebuggerUrl")).toString();
                    return true;
                }
            }
            return false;
        },
        milliseconds);
    // Only the program's end fails the test here. When the time runs out with the program still
    // running, the caller just gets null.
    if (program_->state() == QProcess::NotRunning && !listed)
        ADD_FAILURE() << "no page \"" << title.toStdString() << "\": " << listed.message();
    if (socket_url.isEmpty()) return nullptr;
    return std::make_unique<DevToolsPage>(socket_url);
}
