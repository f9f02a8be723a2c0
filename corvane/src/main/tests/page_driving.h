#pragma once

// Driving a real web view from a test: waiting with the event loop turning,
// running scripts in a window's page, a home of the test's own and the mail
// host on a loopback server.

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebEnginePage>

#include <cstdlib>
#include <functional>

#include "framework/core/web_window.h"

// Keeps the event loop turning for that long.
inline void pump(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// Keeps the event loop turning until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, int milliseconds = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    pump(50);
  }
  return true;
}

// Runs a script in the window's page and waits for its (JSON) result.
inline QJsonValue evaluate(framework::WebWindow& window, const QString& script) {
  QJsonValue result;
  bool done = false;
  window.page()->runJavaScript(QStringLiteral("JSON.stringify((function(){ return %1; })())").arg(script),
                               [&](const QVariant& value) {
                                 result = QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]").array().at(0);
                                 done = true;
                               });
  // The callback writes into this frame: wait for it however busy the machine.
  wait_until([&] { return done; }, 120000);
  return result;
}

// Runs the body of an async function in the window's page and waits for its
// outcome: {"ok": true, "value": ...} or {"ok": false, "error": "<text>"}.
inline QJsonObject run_async(framework::WebWindow& window, const QString& body) {
  evaluate(window, QStringLiteral("(window.outcome = undefined, (async () => { %1 })().then("
                                  "value => { window.outcome = {ok: true, value: value}; },"
                                  "error => { window.outcome = {ok: false, error: String(error)}; }), 0)")
                       .arg(body));
  wait_until([&] { return evaluate(window, QStringLiteral("window.outcome !== undefined")).toBool(); }, 60000);
  return evaluate(window, QStringLiteral("window.outcome === undefined ? 'no outcome' : window.outcome")).toObject();
}

// Points HOME and the XDG configuration, data and cache folders into `folder`,
// so that a test process keeps its files to itself.
inline void use_home_folder(const QByteArray& folder) {
  ::setenv("HOME", folder.constData(), 1);
  ::setenv("XDG_CONFIG_HOME", (folder + "/config").constData(), 1);
  ::setenv("XDG_DATA_HOME", (folder + "/data").constData(), 1);
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").constData(), 1);
}

// The web engine reaches the mail host and www.zorvik.example at the local
// HTTPS server on `port`, trusting its test certificate. Call before the
// application is made.
inline void map_test_hosts_to(quint16 port) {
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += " --ignore-certificate-errors --host-resolver-rules=\"MAP mail.zorvik.example 127.0.0.1:" +
           QByteArray::number(port) + ", MAP www.zorvik.example 127.0.0.1:" + QByteArray::number(port) + "\"";
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
}
