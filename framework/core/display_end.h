#pragma once
// The end of the X11 display as the end of the session. When the X server
// goes (a logout on a desktop without a session manager, which ends the
// server; a compositor that ends XWayland with it; a server that fails), Qt's
// X11 platform finds its connection broken, warns "The X11 connection broke
// (error N). Did the X11 server die?" and ends the process with status 1 from
// inside the event loop: the loop never returns, the quit door is never
// reached, and what the pages stored is never written out. Xlib, for its part,
// ends the process the same way when one of its calls meets the broken
// connection, on whichever thread makes it (the web engine's GPU thread draws
// through Xlib and GL on the same connection as Qt).
//
// The end is seen wherever it is met first: Xlib's broken connection on any
// thread, or Qt's warning. Xlib's calls on the dead display then return as on
// any dead display: what they would send is dropped, and each request still
// gets room in Xlib's buffer (which Xlib would otherwise keep full, so that
// the GL driver and Xlib's extensions, which take the room for granted,
// would crash), and the GL driver's question about a window's geometry gets
// the window's last answer (a driver left with no answer in the middle of a
// frame gives the window a backing of some other size, and draws past its
// end). The thread whose call met the end goes on from that call: no
// part of the quit runs inside it, where it may hold a lock of the GL driver
// that the web engine's end waits for. From then on no window draws, and what
// is not torn down yet stays as it is (the windows, their GL contexts, the Qt
// application) until the process ends.
//
// The end of the session is completed on the main thread, from its event
// loop: as soon as it looks at its events after Xlib met the end, or where Qt
// warns (Qt would end the process right after). The quit is decided through
// the door as the end of a session (a quit decided already keeps its kind, so
// a restart stays a restart and nothing is decided twice), the application
// hears that its loop is about to end (aboutToQuit), the program's own quit
// runs as it would after the loop (the pages ended, the background work wound
// down, the framework's application gone: its pages and profiles go, so that
// the engine writes out what the pages stored, while the windows stay; see
// end_of_qt_application), and the process exits with the status that quit
// returns. A quit already under way when the display goes (the loop has
// returned) goes on, and leaves what needs the display: the windows and the
// Qt application stay, and the process ends once the web engine has ended;
// met where Qt warns (in an event loop of that quit), that quit ends there,
// with the web engine, and status 0.
//
// Whatever still goes wrong on the way out, a process whose display has
// ended is gone within seconds (status 1, with a line on standard error), so
// that it never holds the next start. The seconds count from the last
// progress of the files that the person asked for and the quit waits for
// (see unfinished_files.h), so that a slow copy completes whole; files that
// make no progress for a while are given up, leaving nothing behind, and the
// quit then goes on to the web engine's end, which writes out what the pages
// stored.
//
// Xlib is kept quiet from the start; Qt's warning reaches the program's
// message handler also where the logging rules turn such warnings off (it is
// then not written).

#include "framework/core/quit_door.h"

#include <QApplication>
#include <QObject>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>

namespace framework {

class QuitOnDisplayEnd : public QObject {
public:
    // The program's own quit, as it runs once the event loop has returned, up
    // to the teardown of the Qt application (and a restart it was asked for);
    // returns the process's exit status.
    using ProgramQuit = std::function<int()>;
    // What the program still does once the web engine has ended without the
    // display, right before the process ends: what its quit would have done
    // after the teardown of the Qt application (a restart it was asked for).
    using LastStep = std::function<void()>;

    // Main thread, once the Qt application exists and before the first web
    // profile (the first window), so that the process can end right after
    // the web engine (see end_of_qt_application); one object at a time;
    // `door` outlives it. Watches only on Qt's X11 platform (`watching()`
    // says so); elsewhere it does nothing. The display's end while the loop
    // runs completes the end of the session as above. Once the loop has
    // ended, the program's quit is under way: the end is seen, so that the
    // rest of the quit leaves what needs the display, and the quit goes on.
    QuitOnDisplayEnd(QuitDoor& door, ProgramQuit program_quit, LastStep last_step = {}, QObject* parent = nullptr);
    // Stops watching, and puts back the message handler and the logging
    // filter. Xlib stays quiet for the rest of the process, and gives room to
    // what is asked of a display that has gone.
    ~QuitOnDisplayEnd() override;

    QuitOnDisplayEnd(const QuitOnDisplayEnd&) = delete;
    QuitOnDisplayEnd& operator=(const QuitOnDisplayEnd&) = delete;

    bool watching() const { return watching_; }

protected:
    // Once the display has ended, no window draws.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Xlib's, on the thread whose call met the broken connection.
    static void go_on_after_io_error(struct _XDisplay* display, void*);
    static void keep_xlib_quiet(struct _XDisplay* display);
    static void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message);
    [[noreturn]] void end_the_session();

    QuitDoor& door_;
    ProgramQuit program_quit_;
    bool watching_ = false;
    std::atomic<bool> loop_ended_{false};
};

// Whether the end of the display has been seen (any thread); false on other
// platforms.
bool display_has_ended();

// The end of the Qt application, as a program's quit ends it (main thread,
// after the framework's application has gone): destroyed while the display
// is there. Once the display has ended, it stays as it is, with its windows
// and their GL (tearing them down would draw and ask the display): only the
// web engine ends, which writes out what the profiles that have gone held,
// and the process ends right after it with `status`, once the watch's last
// step has run, before anything of its exit runs. A display that ends in
// the middle of the teardown ends the process the same way, with status 0.
void end_of_qt_application(std::optional<QApplication>& qt, int status);

}  // namespace framework
