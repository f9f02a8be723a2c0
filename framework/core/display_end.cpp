#include "framework/core/display_end.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

// Last: Xlib's headers define names (Status, None, Bool) as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <xcb/xcb.h>
// Xlib's event of that name, not Qt's.
#undef Expose

// Qt's own: runs the routines that the application's destructor runs last,
// among them the web engine's end.
void qt_call_post_routines();

namespace framework {

namespace {

// What Qt's X11 platform warns when it finds its connection broken, right
// before it ends the process.
constexpr char connection_broke[] = "The X11 connection broke (error ";

// The object watching, for the message handler; null while none is.
std::atomic<QuitOnDisplayEnd*> the_watcher{nullptr};
// The handler that was installed before ours; every message goes on to it.
std::atomic<QtMessageHandler> handler_before{nullptr};

// Qt's warning comes without a category of its own ("default"), and the
// logging rules may turn those off (QT_LOGGING_RULES="*=false"): Qt then
// drops it before any handler hears it. Such warnings stay on while the
// display is watched, and the handler passes on only those that the rules
// want.
std::atomic<QLoggingCategory::CategoryFilter> filter_before{nullptr};
std::atomic<bool> default_warnings_wanted{true};

bool is_default(const char* category) {
    return category == nullptr || std::strcmp(category, "default") == 0;
}

// While it is being installed, the filter before it is not known yet: the
// categories keep what that filter gave them.
void keep_default_warnings_on(QLoggingCategory* category) {
    if (const QLoggingCategory::CategoryFilter before = filter_before.load()) before(category);
    if (!is_default(category->categoryName())) return;
    default_warnings_wanted.store(category->isWarningEnabled());
    category->setEnabled(QtWarningMsg, true);
}

void pass_on(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && is_default(context.category) && !default_warnings_wanted.load()) return;
    if (const QtMessageHandler before = handler_before.load()) {
        before(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

// Whether the end of the display has been seen.
std::atomic<bool> display_ended{false};

// Xlib, on the thread whose call met the broken connection: the display is
// marked dead (later calls on it return at once), and the end is seen.
int keep_quiet_on_io_error(Display*) {
    display_ended.store(true);
    return 0;
}

// Xlib sends nothing more to a dead display, but it keeps the requests made
// of it in its buffer, and once the buffer is full, it hands its callers no
// room for one: Xlib's own calls then do nothing, those of its extensions and
// of the GL driver crash. Run after each request: on a dead display, the
// buffer is emptied.
using AfterFunction = int (*)(Display*);
std::atomic<AfterFunction> after_before{nullptr};

int drop_requests_to_a_dead_display(Display* display) {
    if ((display->flags & XlibDisplayIOError) != 0) {
        LockDisplay(display);
        display->bufptr = display->buffer;
        UnlockDisplay(display);
    }
    const AfterFunction before = after_before.load();
    return before != nullptr ? before(display) : 0;
}

// Whether the end of the session at the end of the display is under way.
std::atomic<bool> session_ending{false};

// The thread that watches, the main thread, and Qt's xcb connection.
std::atomic<std::thread::id> main_thread;
std::atomic<xcb_connection_t*> the_connection{nullptr};

// The events that would have a window draw, or lay it out for a draw.
bool draws(const QEvent* event) {
    switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::UpdateLater:
        case QEvent::Paint:
        case QEvent::Expose:
        case QEvent::Resize:
            return true;
        default:
            return false;
    }
}

// The status the process ends with once the web engine has ended without the
// display; none while the Qt application is torn down as usual.
std::optional<int> status_after_the_engine;

// What the program still does right before the process ends without the
// display (a restart it was asked for); main thread.
QuitOnDisplayEnd::LastStep last_step;

// Qt runs the routines added to the end of the Qt application the latest
// first. This one, added once the application is built and before the first
// profile (see the watch's constructor), runs right after the web engine's end
// (added with the first profile) and before the engine's own GL goes (added
// as the application was built).
void end_once_the_engine_has_ended() {
    if (!status_after_the_engine) return;
    if (const QuitOnDisplayEnd::LastStep step = std::exchange(last_step, {})) step();
    std::fflush(nullptr);
    std::_Exit(*status_after_the_engine);
}

// Without the display, once the Qt application's own teardown is not to run:
// the web engine ends (and with it the profiles and pages still there), and
// the process ends with the status.
[[noreturn]] void end_with_the_engine(int status) {
    if (!status_after_the_engine) status_after_the_engine = status;
    qt_call_post_routines();
    end_once_the_engine_has_ended();
    // Ended already (the display went while the routines ran).
    std::fflush(nullptr);
    std::_Exit(*status_after_the_engine);
}

}  // namespace

void QuitOnDisplayEnd::go_on_after_io_error(Display* display, void*) {
    // Xlib calls this, in place of ending the process, right after the
    // handler above, with the display locked for the thread that met the
    // error (for an exit that would follow): the lock is let go, so that the
    // other threads are not held up by it.
    display_ended.store(true);
    display->bufptr = display->buffer;
    XUnlockDisplay(display);
    // The end of the session under way asks nothing of the display: what
    // still asks (the program's own quit) finds its requests dropped.
    if (session_ending.load()) return;
    QuitOnDisplayEnd* watcher = the_watcher.load();
    const bool on_the_main_thread = std::this_thread::get_id() == main_thread.load();
    if (on_the_main_thread && (watcher == nullptr || watcher->loop_ended_.load())) {
        // The program's quit is under way on the stack below, in the middle
        // of a teardown that would crash if it went on (the teardown of a
        // window, or of the Qt application): it ends here, with what does
        // not need the display.
        end_with_the_engine(0);
    }
    if (watcher == nullptr || watcher->loop_ended_.load()) return;
    if (on_the_main_thread) {
        // In the middle of what the main thread was doing (a draw), which
        // would crash if it went on: the session ends here.
        watcher->end_the_session();
    }
    // Another thread: it goes on, its requests dropped, and the main thread
    // ends the session as soon as it looks at its events.
    QMetaObject::invokeMethod(
        watcher,
        [] {
            QuitOnDisplayEnd* watching = the_watcher.load();
            if (watching != nullptr && !watching->loop_ended_.load()) watching->end_the_session();
        },
        Qt::QueuedConnection);
}

void QuitOnDisplayEnd::keep_xlib_quiet(Display* display) {
    XSetIOErrorHandler(keep_quiet_on_io_error);
    XSetIOErrorExitHandler(display, &QuitOnDisplayEnd::go_on_after_io_error, nullptr);
}

bool display_has_ended() {
    return display_ended.load();
}

void end_of_qt_application(std::optional<QApplication>& qt, int status) {
    if (!display_has_ended()) {
        qt.reset();
        return;
    }
    end_with_the_engine(status);
}

QuitOnDisplayEnd::QuitOnDisplayEnd(QuitDoor& door, ProgramQuit program_quit, LastStep step, QObject* parent)
    : QObject(parent), door_(door), program_quit_(std::move(program_quit)) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui == nullptr) return;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr || x11->connection() == nullptr) return;
    QuitOnDisplayEnd* none = nullptr;
    if (!the_watcher.compare_exchange_strong(none, this)) return;  // another object watches
    last_step = std::move(step);
    main_thread.store(std::this_thread::get_id());
    keep_xlib_quiet(x11->display());
    // Once, for the rest of the process: requests to a display that has gone
    // are dropped, and the process can end right after the web engine.
    static const bool dropping = [display = x11->display()] {
        after_before.store(XSetAfterFunction(display, drop_requests_to_a_dead_display));
        qAddPostRoutine(end_once_the_engine_has_ended);
        return true;
    }();
    Q_UNUSED(dropping);
    the_connection.store(static_cast<xcb_connection_t*>(x11->connection()));
    handler_before.store(qInstallMessageHandler(&QuitOnDisplayEnd::on_message));
    filter_before.store(QLoggingCategory::installFilter(keep_default_warnings_on));
    connect(gui, &QCoreApplication::aboutToQuit, this, [this] { loop_ended_ = true; });
    gui->installEventFilter(this);
    watching_ = true;
}

QuitOnDisplayEnd::~QuitOnDisplayEnd() {
    if (!watching_) return;
    last_step = {};
    // Put back the handler before ours, unless another one came after it.
    const QtMessageHandler current = qInstallMessageHandler(handler_before.load());
    if (current != &QuitOnDisplayEnd::on_message) qInstallMessageHandler(current);
    // The same for the logging filter.
    const QLoggingCategory::CategoryFilter current_filter = QLoggingCategory::installFilter(filter_before.load());
    if (current_filter != keep_default_warnings_on) QLoggingCategory::installFilter(current_filter);
    QuitOnDisplayEnd* self = this;
    the_watcher.compare_exchange_strong(self, nullptr);
}

bool QuitOnDisplayEnd::eventFilter(QObject* watched, QEvent* event) {
    if (display_ended.load() && draws(event)) return true;
    return QObject::eventFilter(watched, event);
}

void QuitOnDisplayEnd::on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    pass_on(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(QLatin1String(connection_broke))) return;
    if (std::this_thread::get_id() != main_thread.load()) return;
    if (xcb_connection_has_error(the_connection.load()) == 0) return;
    display_ended.store(true);
    // Qt ends the process next. With the program's quit under way on the
    // stack below (after the loop, or at the end of the session, in an event
    // loop of its own), the quit ends here, with what does not need the
    // display.
    QuitOnDisplayEnd* watcher = the_watcher.load();
    if (session_ending.load() || watcher == nullptr || watcher->loop_ended_.load()) end_with_the_engine(0);
    watcher->end_the_session();
}

void QuitOnDisplayEnd::end_the_session() {
    // Once: from here on, this object no longer watches.
    session_ending.store(true);
    the_watcher.store(nullptr);
    display_ended.store(true);
    // Xlib once more, in case something set its own handler meanwhile.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>()) keep_xlib_quiet(x11->display());
    }
    door_.quit(QuitKind::end_of_session);
    // What the application hears when its event loop has ended.
    loop_ended_ = true;
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit).invoke(QCoreApplication::instance(), Qt::DirectConnection);
    // The program's quit tears down this object's surroundings: nothing of it
    // is used after the call.
    const ProgramQuit program_quit = std::move(program_quit_);
    const int status = program_quit ? program_quit() : 0;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace framework
