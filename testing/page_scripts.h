#pragma once

// Running scripts in a real web page from a test and reading their results as
// JSON. Works on any window or view with a page() (framework::WebWindow,
// QWebEngineView).

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

#include "testing/waiting.h"

// How long a script's answer is still waited for once a load has ended after
// the script was sent. The engine drops the answer of a script whose
// document a navigation replaces before the script has answered (seen about
// once in thirty loads of a page polled all the time); such an answer never
// comes.
inline constexpr int answer_after_load_milliseconds = 5000;

// Runs a script in the page's main world as it stands and waits for its
// value (an invalid QVariant when the time runs out, when the page's renderer
// ended, or when a load ended and the answer did not follow).
inline QVariant run_script(QWebEnginePage& page, const QString& script, int milliseconds = default_wait_milliseconds) {
    // The answer may come after the time is up: it must not write into this
    // frame then.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    QElapsedTimer since_load;
    bool renderer_ended = false;
    QObject watch;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &watch, [&since_load] {
        if (!since_load.isValid()) since_load.start();
    });
    QObject::connect(&page, &QWebEnginePage::renderProcessTerminated, &watch,
                     [&renderer_ended] { renderer_ended = true; });
    page.runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    wait_until(
        [&] {
            return answer->done || renderer_ended ||
                   (since_load.isValid() && since_load.elapsed() > answer_after_load_milliseconds);
        },
        milliseconds);
    return answer->value;
}

template <typename Window>
QVariant run_script(Window& window, const QString& script, int milliseconds = default_wait_milliseconds) {
    return run_script(*window.page(), script, milliseconds);
}

// Runs a script in the page and waits for its (JSON) result.
inline QJsonValue evaluate(QWebEnginePage& page, const QString& script) {
    const QVariant value =
        run_script(page, QStringLiteral("JSON.stringify((function(){ return %1; })())").arg(script), 120000);
    return QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]").array().at(0);
}

template <typename Window>
QJsonValue evaluate(Window& window, const QString& script) {
    return evaluate(*window.page(), script);
}

// Runs the body of an async function in the page and waits for its outcome:
// {"ok": true, "value": ...} or {"ok": false, "error": "<text>"}.
template <typename Window>
QJsonObject run_async(Window& window, const QString& body) {
    evaluate(window, QStringLiteral("(window.outcome = undefined, (async () => { %1 })().then("
                                    "value => { window.outcome = {ok: true, value: value}; },"
                                    "error => { window.outcome = {ok: false, error: String(error)}; }), 0)")
                         .arg(body));
    wait_until([&] { return evaluate(window, QStringLiteral("window.outcome !== undefined")).toBool(); }, 60000);
    return evaluate(window, QStringLiteral("window.outcome === undefined ? 'no outcome' : window.outcome")).toObject();
}
