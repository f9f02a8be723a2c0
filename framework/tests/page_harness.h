#pragma once
// A tiny application on the framework for tests: a check that admits local
// pages and one trusted remote origin, a few commands, pages on the local
// scheme and helpers that drive a real web view.

#include "framework/core/application.h"
#include "testing/page_scripts.h"
#include "testing/waiting.h"

#include <QJsonValue>
#include <QMessageBox>
#include <QTimer>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

struct CheckRecord {
    QString command;
    QString window_label;
    framework::CallOrigin origin;
};

class TestAssets : public framework::AssetProvider {
public:
    std::optional<framework::Asset> serve(const QUrl& request) const override;
    void add(const QString& path, const QByteArray& html) { pages_[path] = html; }

private:
    QMap<QString, QByteArray> pages_;
};

class PageHarness {
public:
    static PageHarness& get();  // built once per test process, after QApplication

    framework::Application& app() { return *app_; }
    TestAssets& assets() { return *assets_; }

    // The check admits local pages and pages of trusted_origin; a command of
    // refused_commands is refused everywhere. Every check is recorded.
    QString trusted_origin;
    QSet<QString> refused_commands;
    std::vector<CheckRecord> checks() const;
    void clear_checks();

    // The commands `counted` (answers its `value` at once) and `parked` (waits
    // for answer_parked) count their runs by their `name`.
    int runs(const QString& name) const;
    // Answers the parked calls of that name; false when none waited.
    bool answer_parked(const QString& name, const QJsonValue& value);
    // Forgets the runs counted and the calls still parked.
    void clear_runs();

    // Opens a window and waits until its page has finished loading.
    framework::WebWindow* open(const QString& label, const QUrl& url, QStringList init_scripts = {});
    framework::WebWindow* open(framework::WindowOptions options);
    void close_all();

private:
    PageHarness();
    std::shared_ptr<TestAssets> assets_;
    std::unique_ptr<framework::Application> app_;
    mutable std::mutex mutex_;
    std::vector<CheckRecord> checks_;
    QMap<QString, int> runs_;
    QMap<QString, std::vector<framework::Responder>> parked_;
};

// Runs the body of an async function in the page and returns
// {"ok": true, "value": ...} or {"ok": false, "error": "<text>"} as the JSON
// text the page wrote (an undefined value as null), so that the tests compare
// answers as the page sees them.
QString run_async(framework::WebWindow* window, const QString& body, int timeout_ms = 15000);

// Stands in for the person at the engine's questions (the page's "Leave page?"
// among them): while it lives, each message box that appears is recorded,
// `while_open` runs while it is still open (what happens meanwhile), and it is
// answered with `button`.
class QuestionAnswerer {
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton button, std::function<void()> while_open = {});
    void answer_with(QMessageBox::StandardButton button) { button_ = button; }
    // The next questions are answered with these, in turn, however quickly
    // they follow each other; the last one then answers the rest.
    void answer_in_turn(std::initializer_list<QMessageBox::StandardButton> buttons) { in_turn_ = buttons; }
    QStringList questions;

private:
    void answer_shown();
    QMessageBox::StandardButton button_;
    std::deque<QMessageBox::StandardButton> in_turn_;
    std::function<void()> while_open_;
    bool answering_ = false;
    QTimer timer_;
};

// Types into the page's textarea `draft` through the display, as a person
// does, which also lets the page ask on leaving; returns what the draft then
// holds. Keys go in until one arrives as the person's: the keyboard may reach
// a process's first web view only a while after it shows, tests beside this
// one may take the display's focus, and the engine may let a key type without
// counting it as the person's (seen under load, as the window's focus moves
// to it), and then lets the page leave without asking.
QString type_draft(framework::WebWindow& window);

// Readable QString values in test failures.
#include <ostream>
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* out) {
    *out << url.toString().toStdString();
}
