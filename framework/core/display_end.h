#pragma once
// The end of the X11 display as the end of the session. When the X server
// goes (a logout on a desktop without a session manager, which ends the
// server; a compositor that ends XWayland with it; a server that fails), Qt's
// X11 platform finds its connection broken, warns "The X11 connection broke
// (error N). Did the X11 server die?" and ends the process with status 1 from
// inside the event loop: the loop never returns, the quit door is never
// reached, and what the pages stored is never written out. Xlib, for its part,
// ends the process the same way when one of its calls meets the broken
// connection, on whichever thread makes it.
//
// Without a display the event loop cannot go on, nor can it return, so the
// end of the session is completed in that place, on the main thread, before
// anything of the process's exit has run: the quit is decided through the door
// as the end of a session (a quit decided already keeps its kind, so a
// restart stays a restart and nothing is decided twice), the application
// hears that its loop is about to end (aboutToQuit), the windows shown over
// others (a page's question, whose loop runs on the stack below) are let go
// of, so that the teardown does not delete them with their windows, the
// program's own quit runs as it would after the loop (the pages ended, the
// background work wound down, the windows, the profile and the Qt application
// torn down so that the engine writes out what it holds), and the process
// exits with the status that quit returns.
//
// Xlib is kept quiet for this from the start: a broken connection marks its
// display dead instead of ending the process, so that the teardown, which
// still talks to the display through Xlib, and any other thread that meets
// the broken connection first, go on. Qt's own check of the connection is
// what starts the end; its warning reaches the program's message handler
// also where the logging rules turn such warnings off (it is then not
// written).

#include "framework/core/quit_door.h"

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <thread>

namespace framework {

class QuitOnDisplayEnd : public QObject {
public:
    // The program's own quit, as it runs once the event loop has returned, up
    // to the teardown of the Qt application (and a restart it was asked for);
    // returns the process's exit status.
    using ProgramQuit = std::function<int()>;

    // Main thread, once the Qt application exists; one object at a time;
    // `door` outlives it. Watches only on Qt's X11 platform (`watching()`
    // says so); elsewhere it does nothing. The display's end while the loop
    // runs completes the end of the session as above. Once the loop has
    // ended, the program's quit is under way on the stack below and cannot be
    // completed from inside it: the display's end is then left to Qt.
    QuitOnDisplayEnd(QuitDoor& door, ProgramQuit program_quit, QObject* parent = nullptr);
    // Stops watching, and puts back the message handler and the logging
    // filter. Xlib stays quiet for the rest of the process: the Qt
    // application may still be torn down on a display that has gone.
    ~QuitOnDisplayEnd() override;

    QuitOnDisplayEnd(const QuitOnDisplayEnd&) = delete;
    QuitOnDisplayEnd& operator=(const QuitOnDisplayEnd&) = delete;

    bool watching() const { return watching_; }

private:
    static void on_message(QtMsgType type, const QMessageLogContext& context, const QString& message);
    [[noreturn]] void end_the_session();

    QuitDoor& door_;
    ProgramQuit program_quit_;
    std::thread::id main_thread_;
    void* connection_ = nullptr;  // Qt's xcb connection
    bool watching_ = false;
    bool loop_ended_ = false;
};

}  // namespace framework
