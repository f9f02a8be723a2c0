#include "framework/core/display_end.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Last: Xlib's header defines names (Status, None, Bool) as macros.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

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

// Xlib, on the thread whose call met the broken connection: the display is
// marked dead (later calls on it return at once), and nothing more happens.
int keep_quiet_on_io_error(Display*) {
    return 0;
}

// Xlib calls this, in place of ending the process, right after the handler
// above. It has kept the display locked for the thread that met the error,
// for an exit that would follow: the lock is let go, so that the other
// threads, and the teardown on the main thread, are not held up by it.
void go_on_after_io_error(Display* display, void*) {
    XUnlockDisplay(display);
}

void keep_xlib_quiet(Display* display) {
    XSetIOErrorHandler(keep_quiet_on_io_error);
    XSetIOErrorExitHandler(display, go_on_after_io_error, nullptr);
}

// A window shown over another one (a page's question, the engine's file
// dialog) runs its own loop on the stack below, and the dialogs that Qt's
// static functions show are objects of those stack frames: the teardown must
// not delete them with the window they belong to. They are let go of it and
// stay as they are until the process ends.
void let_go_of_windows_over_others() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->parentWidget() != nullptr) window->setParent(nullptr);
    }
}

}  // namespace

QuitOnDisplayEnd::QuitOnDisplayEnd(QuitDoor& door, ProgramQuit program_quit, QObject* parent)
    : QObject(parent), door_(door), program_quit_(std::move(program_quit)), main_thread_(std::this_thread::get_id()) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui == nullptr) return;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->display() == nullptr || x11->connection() == nullptr) return;
    QuitOnDisplayEnd* none = nullptr;
    if (!the_watcher.compare_exchange_strong(none, this)) return;  // another object watches
    keep_xlib_quiet(x11->display());
    connection_ = x11->connection();
    handler_before.store(qInstallMessageHandler(&QuitOnDisplayEnd::on_message));
    filter_before.store(QLoggingCategory::installFilter(keep_default_warnings_on));
    connect(gui, &QCoreApplication::aboutToQuit, this, [this] { loop_ended_ = true; });
    watching_ = true;
}

QuitOnDisplayEnd::~QuitOnDisplayEnd() {
    if (!watching_) return;
    // Put back the handler before ours, unless another one came after it.
    const QtMessageHandler current = qInstallMessageHandler(handler_before.load());
    if (current != &QuitOnDisplayEnd::on_message) qInstallMessageHandler(current);
    // The same for the logging filter.
    const QLoggingCategory::CategoryFilter current_filter = QLoggingCategory::installFilter(filter_before.load());
    if (current_filter != keep_default_warnings_on) QLoggingCategory::installFilter(current_filter);
    QuitOnDisplayEnd* self = this;
    the_watcher.compare_exchange_strong(self, nullptr);
}

void QuitOnDisplayEnd::on_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    pass_on(type, context, message);
    QuitOnDisplayEnd* watcher = the_watcher.load();
    if (watcher == nullptr || type != QtWarningMsg || !message.startsWith(QLatin1String(connection_broke))) return;
    if (std::this_thread::get_id() != watcher->main_thread_ || watcher->loop_ended_) return;
    if (xcb_connection_has_error(static_cast<xcb_connection_t*>(watcher->connection_)) == 0) return;
    watcher->end_the_session();
}

void QuitOnDisplayEnd::end_the_session() {
    // Once: from here on, this object no longer watches.
    the_watcher.store(nullptr);
    // Xlib once more, in case something set its own handler meanwhile.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>()) keep_xlib_quiet(x11->display());
    }
    door_.quit(QuitKind::end_of_session);
    // What the application hears when its event loop has ended.
    loop_ended_ = true;
    QMetaMethod::fromSignal(&QCoreApplication::aboutToQuit).invoke(QCoreApplication::instance(), Qt::DirectConnection);
    let_go_of_windows_over_others();
    // The program's quit tears down this object's surroundings: nothing of it
    // is used after the call.
    const ProgramQuit program_quit = std::move(program_quit_);
    const int status = program_quit ? program_quit() : 0;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace framework
