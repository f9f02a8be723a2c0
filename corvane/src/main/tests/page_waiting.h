#pragma once

// For tests that drive real web views in their own process: a home of the
// test's own, the mail host on a loopback server, and waiting with the event
// loop turning while a condition is awaited or a page script runs.

#include "framework/core/web_window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimer>
#include <QWebEnginePage>

#include <QByteArray>

#include <cstdlib>
#include <functional>

// HOME and the XDG folders inside `folder`. Call before the application is
// made.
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

// Keeps the event loop turning until the condition holds or the time is up.
inline bool wait_until(const std::function<bool()>& condition, int milliseconds = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > milliseconds) return false;
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Runs a script in the window's page and waits for its (JSON) result.
inline QJsonValue evaluate(framework::WebWindow& window, const QString& script) {
  QJsonValue result;
  bool done = false;
  window.page()->runJavaScript(
      QStringLiteral("JSON.stringify((function(){ return %1; })())").arg(script),
      [&](const QVariant& value) {
        result = QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]").array().at(0);
        done = true;
      });
  // The callback writes into this frame: wait for it however busy the machine.
  wait_until([&] { return done; }, 120000);
  return result;
}
