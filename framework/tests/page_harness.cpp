/*
 * Runs one framework application for the page tests and offers the helpers that drive its windows.
 * Setup installs a command check that records what pages ask for and a command handler that
 * answers a fixed set of test commands; tests then read back checks and run counts, or release
 * parked answers, with mutex_ guarding those records. The helpers for opening, scripting, closing
 * and typing wait on a condition up to a time limit, so a test can go on in a straight line while
 * pages work asynchronously.
 */
#include "framework/tests/page_harness.h"

#include "framework/core/local_origin.h"
#include "testing/x11_windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QWebEnginePage>

#include <thread>

using framework::CallOrigin;
using framework::CommandCall;
using framework::Status;

// Looks up by path alone, so "/index.html?x=1" and "/index.html#a" both give the page added as
// "/index.html".
std::optional<framework::Asset> TestAssets::serve(const QUrl& request) const {
    const auto found = pages_.constFind(request.path());
    if (found == pages_.constEnd()) return std::nullopt;
    return framework::Asset{*found, "text/html"};
}

PageHarness& PageHarness::get() {
    // Built on first use and never deleted, so no destructor runs at exit. Tests in one process
    // share its windows, checks and counts, and clear them where leftovers would matter.
    static PageHarness* harness = new PageHarness();
    return *harness;
}

// Returns a copy made under the lock, so a caller can walk it while further checks are recorded.
std::vector<CheckRecord> PageHarness::checks() const {
    std::lock_guard lock(mutex_);
    return checks_;
}

void PageHarness::clear_checks() {
    std::lock_guard lock(mutex_);
    checks_.clear();
}

// A name that never ran gives 0 and is not inserted.
int PageHarness::runs(const QString& name) const {
    std::lock_guard lock(mutex_);
    return runs_.value(name);
}

// Takes the whole list out, so a second call for the same name returns false unless another call
// has parked since. Answers go out after the lock is released, so a command handled meanwhile can
// still take mutex_.
bool PageHarness::answer_parked(const QString& name, const QJsonValue& value) {
    std::vector<framework::Responder> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting = parked_.take(name);
    }
    for (const framework::Responder& responder : waiting) responder.resolve(value);
    return !waiting.empty();
}

// Forgets parked calls without answering them; a later answer_parked for their names returns
// false.
void PageHarness::clear_runs() {
    std::lock_guard lock(mutex_);
    runs_.clear();
    parked_.clear();
}

PageHarness::PageHarness() : assets_(std::make_shared<TestAssets>()) {
    assets_->add(QStringLiteral("/index.html"), "<!doctype html><title>local</title><p>local page</p>");
    framework::ApplicationSettings settings;
    settings.identity = {QStringLiteral("org.example.frameworktest"), QStringLiteral("Framework Test")};
    settings.deep_link_schemes = {QStringLiteral("mailto")};
    settings.assets = assets_;
    settings.keep_window_state = [](const QString& label) { return label == QLatin1String("kept"); };
    settings.check = std::make_shared<framework::FunctionCommandCheck>(
        [this](const QString& command, const QString& label, const CallOrigin& origin) -> Status {
            {
                // Recorded before the decision, so refused commands show up in checks() too.
                std::lock_guard lock(mutex_);
                checks_.push_back({command, label, origin});
            }
            const bool trusted = origin.kind == CallOrigin::Kind::Local ||
                                 (!trusted_origin.isEmpty() && framework::origin_of(origin.url) == trusted_origin);
            // Applies to local pages as well: a refused command fails whatever its origin.
            const bool refused = refused_commands.contains(command) ||
                                 command.startsWith(QLatin1String("plugin:updater|")) ||
                                 command.startsWith(QLatin1String("plugin:window-state|"));
            if (!trusted || refused)
                return framework::fail(QStringLiteral("Command %1 not allowed by ACL").arg(command));
            return {};
        });
    app_ = std::make_unique<framework::Application>(std::move(settings));
    app_->set_command_handler([this](CommandCall& call) -> bool {
        // A body that is not JSON leaves args empty, so the commands below see defaults such as 0
        // or an empty string.
        const auto* json = std::get_if<QJsonValue>(&call.body);
        const QJsonObject args = json ? json->toObject() : QJsonObject();
        if (call.command == QLatin1String("echo")) {
            call.responder.resolve(json ? *json : QJsonValue());
        } else if (call.command == QLatin1String("echo_json")) {
            call.responder.resolve_json(args.value(QStringLiteral("text")).toString().toUtf8());
        } else if (call.command == QLatin1String("fail")) {
            call.responder.reject(QStringLiteral("That did not work."));
        } else if (call.command == QLatin1String("whoami")) {
            call.responder.resolve(QJsonObject{{QStringLiteral("label"), call.window_label},
                                               {QStringLiteral("url"), call.origin.url.toString()},
                                               {QStringLiteral("local"), call.origin.kind == CallOrigin::Kind::Local}});
        } else if (call.command == QLatin1String("bytes")) {
            const int size = args.value(QStringLiteral("size")).toInt();
            QByteArray bytes(size, Qt::Uninitialized);
            // The pattern repeats every 251 bytes, not 256: byte 250 is 250, byte 251 is 0 and
            // byte 256 is 5. A lost or repeated 256-byte block therefore shows.
            for (int index = 0; index < size; ++index) bytes[index] = char(index % 251);
            call.responder.resolve_bytes(std::move(bytes));
        } else if (call.command == QLatin1String("bytes_in")) {
            const auto* bytes = std::get_if<QByteArray>(&call.body);
            // Bytes 0x00 0xff come back as "00ff"; a body that is not raw bytes gives null.
            call.responder.resolve(bytes ? QJsonValue(QString::fromLatin1(bytes->toHex())) : QJsonValue());
        } else if (call.command == QLatin1String("counted") || call.command == QLatin1String("parked")) {
            const QString name = args.value(QStringLiteral("name")).toString();
            const bool parked = call.command == QLatin1String("parked");
            {
                // Count and responder change under one lock, so once runs() shows a parked call,
                // answer_parked finds it.
                std::lock_guard lock(mutex_);
                ++runs_[name];
                if (parked) parked_[name].push_back(call.responder);
            }
            if (!parked) call.responder.resolve(args.value(QStringLiteral("value")));
        } else if (call.command == QLatin1String("later")) {
            // Answers after a while, from another thread.
            const int delay = args.value(QStringLiteral("ms")).toInt();
            const QJsonValue value = args.value(QStringLiteral("value"));
            // Everything is captured by copy because call is only a reference and the detached
            // thread outlives this handler. Calls with 200 and 50 ms can be answered in reverse
            // order.
            std::thread([responder = call.responder, delay, value] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                responder.resolve(value);
            }).detach();
        } else {
            return false;
        }
        return true;
    });
}

framework::WebWindow* PageHarness::open(const QString& label, const QUrl& url, QStringList init_scripts) {
    framework::WindowOptions options;
    options.label = label;
    options.url = url;
    options.title = label;
    options.inner_size = QSize(640, 480);
    options.init_scripts = std::move(init_scripts);
    return open(std::move(options));
}

framework::WebWindow* PageHarness::open(framework::WindowOptions options) {
    // Waits for the first finished load; the window's own hook still runs.
    auto finished = std::make_shared<bool>(false);
    auto hook = options.handlers.page_load;
    // Captures finished by shared pointer, since the handler stays with the window and runs for
    // later loads, after this method has returned.
    options.handlers.page_load = [finished, hook](framework::WebWindow& window, const QUrl& url,
                                                  framework::PageLoadEvent event) {
        if (event == framework::PageLoadEvent::Finished) *finished = true;
        if (hook) hook(window, url, event);
    };
    auto built = app_->build_window(options);
    if (!built) return nullptr;
    // The outcome of the wait is not passed on: a non-null result means the window was built, not
    // that its page finished within 20 seconds.
    wait_until([&] { return *finished; }, 20000);
    return *built;
}

void PageHarness::close_all() {
    for (framework::WebWindow* window : app_->windows()) window->close();
    wait_until([this] { return app_->windows().isEmpty(); });
}

QString run_async(framework::WebWindow* window, const QString& body, int timeout_ms) {
    // A fresh key per call keeps a late answer to a timed-out call from being read as the answer
    // to the next.
    static int counter = 0;
    const QString key = QStringLiteral("__test_%1").arg(++counter);
    // The body runs inside an async function, so it may await and must return its value: "return 1
    // + 1" gives {"ok":true,"value":2}. Undefined becomes null because JSON.stringify would drop
    // the member. Key and body go in through one arg() call, so a "%1" within the body stays as
    // written.
    run_script(*window,
               QStringLiteral("window['%1'] = undefined; (async () => { %2 })().then("
                              "v => window['%1'] = JSON.stringify({ok: true, value: v === undefined ? null : v}),"
                              "e => window['%1'] = JSON.stringify({ok: false, error: String(e)}));")
                   .arg(key, body));
    QString result;
    wait_until(
        [&] {
            const QVariant value = run_script(*window, QStringLiteral("window['%1']").arg(key));
            // Until the promise settles the key holds undefined, which is no string, so polling
            // goes on. On timeout the result stays empty.
            if (value.typeId() != QMetaType::QString) return false;
            result = value.toString();
            return true;
        },
        timeout_ms);
    return result;
}

QuestionAnswerer::QuestionAnswerer(QMessageBox::StandardButton button, std::function<void()> while_open)
    : button_(button), while_open_(std::move(while_open)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer_shown(); });
    timer_.start();
}

void QuestionAnswerer::answer_shown() {
    // What runs while the question is open may wait, and the timer fires meanwhile.
    if (answering_) return;
    answering_ = true;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // while_open_ may close and delete the box, so the pointer is guarded and tested again
        // before the click.
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        questions << box->text();
        if (while_open_) while_open_();
        if (!in_turn_.empty()) {
            // The last button taken stays in force: with No and Yes queued, the first box gets No,
            // the second Yes, and so does a third. A turn is used up even if while_open_ has
            // already closed the box.
            button_ = in_turn_.front();
            in_turn_.pop_front();
        }
        if (box && box->isVisible()) box->button(button_)->click();
    }
    answering_ = false;
}

// The page must expose an element as draft. Real key presses are sent because setting the value by
// script would not count as user activation. The press repeats until one arrives, so the draft may
// hold several letters, and its actual text is returned.
QString type_draft(framework::WebWindow& window) {
    window.set_focus();
    evaluate(window, "draft.focus()");
    wait_until([&] {
        press_key_in_window_titled(QCoreApplication::applicationPid(), window.windowTitle(), 'x');
        pump(100);
        return evaluate(window, "draft.value !== '' && navigator.userActivation.hasBeenActive").toBool();
    });
    return evaluate(window, "draft.value").toString();
}
