#pragma once

// Drives the pages of a running program from the outside, through the web
// engine's remote debugging endpoint (QTWEBENGINE_REMOTE_DEBUGGING): lists the
// pages and evaluates scripts in one of them, or sends it mouse clicks, as a
// person would. Everything runs on the calling thread's event loop.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>

#include "testing/waiting.h"

class QProcess;
class QWebSocket;

class DevToolsPage {
public:
    explicit DevToolsPage(const QString& web_socket_url);
    ~DevToolsPage();
    bool connected() const;

    // The value of the expression (awaited when it is a promise), or
    // {"exception": text} when it threw.
    QJsonValue evaluate(const QString& expression);
    // A left click at a point of the page's viewport, in CSS pixels.
    void click(double x, double y);
    // A raw protocol call; its "result" object.
    QJsonObject send(const QString& method, const QJsonObject& params = {});

private:
    std::unique_ptr<QWebSocket> socket_;
    int next_id_ = 0;
    QJsonObject last_reply_;
    int last_reply_id_ = -1;
};

class DevTools {
public:
    // The endpoint of the program that `program` runs: a wait for one of its
    // pages ends when that program has ended, and the test fails saying so.
    DevTools(quint16 port, QProcess& program) : port_(port), program_(&program) {}
    // The page targets ("type": "page"): objects with "title", "url" and
    // "webSocketDebuggerUrl". Empty while the endpoint does not answer.
    QJsonArray pages() const;
    // The page whose URL and title are these, once it is listed.
    std::unique_ptr<DevToolsPage> open(const QString& url, const QString& title, int milliseconds = 60000) const;

private:
    quint16 port_;
    QProcess* program_;
};
