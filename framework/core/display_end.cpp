#include "framework/core/display_end.h"

#include "framework/core/unfinished_files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <dlfcn.h>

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

// The end of the display is seen: a process whose display has ended is gone
// within seconds of the last progress of its quit, whatever still goes wrong
// on its way out (a quit that waits for something that cannot come without
// the display), so that it never holds the next start. What makes progress
// is the writing of the files that the person asked for (see
// unfinished_files.h): the quit waits for them for as long as it takes while
// they make progress. Once they make none for a while, they are given up
// (each leaves nothing behind, where its folder still answers), and the quit
// goes on to its end, the web engine's, which writes out what the pages
// stored; a process still there a little later ends at once. Any thread.
constexpr auto longest_wait_for_files = std::chrono::seconds(4);
constexpr auto longest_wait = std::chrono::seconds(9);

void see_the_end() {
    display_ended.store(true);
    static std::atomic<bool> timing{false};
    if (timing.exchange(true)) return;
    const auto seen = std::chrono::steady_clock::now();
    try {
        std::thread([seen] {
            const auto waited_from = [seen] { return (std::max)(seen, last_file_progress()); };
            for (;;) {
                const auto deadline = waited_from() + longest_wait_for_files;
                if (std::chrono::steady_clock::now() >= deadline) break;
                std::this_thread::sleep_until(deadline);
            }
            const auto last_progress = waited_from();
            give_up_unfinished_files();
            std::this_thread::sleep_until(last_progress + longest_wait);
            std::fputs("The program did not end within seconds of the end of its display, and ends now.\n", stderr);
            std::fflush(nullptr);
            std::_Exit(1);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to time the end with: the end goes on untimed.
    }
}

// Room for requests to a dead display. Xlib sends nothing more to it, and
// keeps what is asked of it in its buffer; but once that buffer is full, or
// whenever Qt sent through the shared xcb connection last (Xlib then marks
// its buffer full until it takes the connection back, which it never can
// again), it hands its callers no room for a request: Xlib's own calls then
// do nothing, those of its extensions and of the GL driver crash. On a dead
// display the buffer is given back, empty, each time a thread locks the
// display to make a request, and where Xlib meets the broken connection in
// the middle of a request. The buffer's size is read while the display is
// there.
std::atomic<std::ptrdiff_t> buffer_size{0};
using LockFunction = void (*)(Display*);
std::atomic<LockFunction> lock_before{nullptr};

void give_room(Display* display) {
    display->bufptr = display->buffer;
    if (const std::ptrdiff_t size = buffer_size.load(); size > 0) display->bufmax = display->buffer + size;
}

void lock_with_room(Display* display) {
    lock_before.load()(display);
    if ((display->flags & XlibDisplayIOError) != 0) give_room(display);
}

void give_room_once_the_display_has_ended(Display* display) {
    // Read with the display locked for this thread: Xlib takes the connection
    // back for the request, and the buffer then ends where it really ends.
    XLockDisplay(display);
    XNoOp(display);
    buffer_size.store(display->bufmax - display->buffer);
    XUnlockDisplay(display);
    // Every request is made with the display locked, through these functions.
    if (display->lock_fns == nullptr) return;
    lock_before.store(display->lock_fns->lock_display);
    display->lock_fns->lock_display = lock_with_room;
}

// The geometry of a drawable, as the GL driver asks for it before and after
// each frame it draws into a window. Once the display has ended, Xlib answers
// nothing and leaves what it was asked for as it was; the driver then takes
// whatever it held for the drawable's size, gives the drawable a backing of
// that size while the frame under way still draws at the size before, and
// writes past the backing's end. Each drawable's last answer is kept, and on
// a dead display it is the answer again.
struct Geometry {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
};
std::mutex geometry_mutex;
std::map<std::pair<Display*, Drawable>, Geometry> last_geometry;
constexpr std::size_t geometries_kept = 1024;

}  // namespace
}  // namespace framework

// In place of Xlib's own, for the whole process (the GL driver's calls come
// here too; see the link options of the framework).
extern "C" Status XGetGeometry(Display* display, Drawable drawable, Window* root, int* x, int* y, unsigned* width,
                               unsigned* height, unsigned* border, unsigned* depth) {
    using namespace framework;
    using Function = Status (*)(Display*, Drawable, Window*, int*, int*, unsigned*, unsigned*, unsigned*, unsigned*);
    static const auto xlib = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "XGetGeometry"));
    if (xlib == nullptr) return 0;
    const Status status = xlib(display, drawable, root, x, y, width, height, border, depth);
    const std::lock_guard lock(geometry_mutex);
    if (status != 0) {
        if (last_geometry.size() >= geometries_kept) last_geometry.clear();
        last_geometry[{display, drawable}] = {*root, *x, *y, *width, *height, *border, *depth};
        return status;
    }
    if ((display->flags & XlibDisplayIOError) == 0) return status;
    const auto known = last_geometry.find({display, drawable});
    if (known == last_geometry.end()) return status;
    const Geometry& last = known->second;
    *root = last.root;
    *x = last.x;
    *y = last.y;
    *width = last.width;
    *height = last.height;
    *border = last.border;
    *depth = last.depth;
    return 1;
}

namespace framework {
namespace {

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
// as the application was built). Once the display has ended, also in the
// middle of the teardown of the Qt application, the process ends here.
void end_once_the_engine_has_ended() {
    if (!status_after_the_engine && !display_ended.load()) return;
    if (const QuitOnDisplayEnd::LastStep step = std::exchange(last_step, {})) step();
    std::fflush(nullptr);
    std::_Exit(status_after_the_engine.value_or(0));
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

// Xlib, on the thread whose call met the broken connection: the display is
// marked dead (later calls on it return at once), and the end is seen.
int keep_quiet_on_io_error(Display*) {
    see_the_end();
    return 0;
}

}  // namespace

void QuitOnDisplayEnd::go_on_after_io_error(Display* display, void*) {
    // Xlib calls this, in place of ending the process, right after the
    // handler above, with the display locked for the thread that met the
    // error (for an exit that would follow). The call that met it goes on,
    // with room for its request; the lock is let go, so that the other
    // threads are not held up by it.
    see_the_end();
    give_room(display);
    XUnlockDisplay(display);
    // Nothing of the end of the session runs from here, in the middle of a
    // call that may hold locks of its own (the GL driver's, which the web
    // engine's end waits for): the main thread ends the session as soon as
    // it looks at its events. A quit already under way (the loop has
    // returned) goes on, and leaves what needs the display.
    QuitOnDisplayEnd* watcher = the_watcher.load();
    if (watcher == nullptr || watcher->loop_ended_.load()) return;
    static std::atomic<bool> handed{false};
    if (handed.exchange(true)) return;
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
    // get room, and the process can end right after the web engine.
    static const bool once = [display = x11->display()] {
        give_room_once_the_display_has_ended(display);
        qAddPostRoutine(end_once_the_engine_has_ended);
        return true;
    }();
    Q_UNUSED(once);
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
    see_the_end();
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
    see_the_end();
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
