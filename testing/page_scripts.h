#pragma once

// Running scripts in a real web page from a test and reading their results as
// JSON. Works on any window or view with a page() (framework::WebWindow,
// QWebEngineView).

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

#include "testing/waiting.h"

// Runs a script in the page and waits for its (JSON) result.
inline QJsonValue evaluate(QWebEnginePage& page, const QString& script) {
    // The answer may come after the time is up: it must not write into this
    // frame then.
    struct Answer {
        bool done = false;
        QJsonValue value;
    };
    auto answer = std::make_shared<Answer>();
    page.runJavaScript(QStringLiteral("JSON.stringify((function(){ return %1; })())").arg(script),
                       [answer](const QVariant& value) {
                           answer->value = QJsonDocument::fromJson("[" + value.toString().toUtf8() + "]").array().at(0);
                           answer->done = true;
                       });
    wait_until([&] { return answer->done; }, 120000);
    return answer->value;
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
