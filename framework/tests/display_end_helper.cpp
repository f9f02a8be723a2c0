// A program on the display that $DISPLAY names, whose quit goes through the
// quit door and which watches for the end of its display. Its own quit (what
// a program runs once its event loop has ended) prints "quit", the kind of
// the decided quit and how often the application said it was about to quit,
// and returns 0. How it stands when the display may end, after it printed
// "ready":
// - "running": the loop runs, no quit is asked for;
// - "asking": a person's quit is asking, and the asking never ends (a page's
//   question left open);
// - "decided": a person's quit is decided, and the loop turns on (as in the
//   turn of the loop where the quit is decided);
// - "xlib": a thread of its own talks to the display through Qt's Xlib
//   connection all the time (as a renderer's thread does), so that it meets
//   the broken connection first; the quit stops it, and then talks to the
//   display itself, as the teardown of the Qt application does.
// When the loop returns, it prints "loop returned" and ends with 3.
#include "framework/core/display_end.h"
#include "framework/core/quit_door.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include <X11/Xlib.h>

namespace {

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

const char* kind_text(std::optional<framework::QuitKind> kind) {
    if (!kind) return "none";
    return *kind == framework::QuitKind::end_of_session ? "end_of_session" : "person_asked";
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QByteArray stand = argc > 1 ? QByteArray(argv[1]) : QByteArray("running");
    QWidget window;
    window.show();
    framework::QuitDoor door;
    int heard_about_to_quit = 0;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] { ++heard_about_to_quit; });
    Display* display = application.nativeInterface<QNativeInterface::QX11Application>()->display();
    std::atomic<bool> talking{stand == "xlib"};
    std::thread talker;
    if (talking) {
        talker = std::thread([&] {
            while (talking) XSync(display, False);
        });
    }
    const framework::QuitOnDisplayEnd watcher(door, [&] {
        if (talker.joinable()) {
            talking = false;
            talker.join();
            XSync(display, False);
        }
        std::printf("quit %s %d\n", kind_text(door.ended_by()), heard_about_to_quit);
        return 0;
    });
    if (!watcher.watching()) say("not watching");

    QTimer::singleShot(0, [&] {
        if (stand == "asking") {
            door.set_asking([](std::function<void(framework::CloseAnswer)>) {});
            door.quit(framework::QuitKind::person_asked, [](framework::QuitOutcome outcome) {
                say(outcome == framework::QuitOutcome::quitting ? "asked: quitting" : "asked: kept running");
            });
        }
        say("ready");
        if (stand == "decided") {
            door.quit(framework::QuitKind::person_asked);
            for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    });
    QApplication::exec();
    say("loop returned");
    return 3;
}
