// A program on the display that $DISPLAY names, whose quit goes through the
// quit door and which watches for the end of its display. Its window, titled
// "Display end", shows a web view, which draws through GL as every window of
// a program on the framework does. Its own quit (what a program runs once its
// event loop has ended) prints "quit", the kind of the decided quit and how
// often the application said it was about to quit, ends the pages at the end
// of a session, tears down the framework's application and the Qt
// application, prints "last step" (where a program starts a restart it was
// asked for) and returns 0. How it stands when the display may end, after
// it printed "ready":
// - "running": the loop runs, no quit is asked for (a resize of the window
//   while the display ends has the window draw);
// - "showing": as "running", but "ready" comes as soon as the window is
//   shown, while it sets up its drawing and loads its page;
// - "asking": a person's quit is asking, and the asking never ends (a page's
//   question left open);
// - "decided": a person's quit is decided, and the loop turns on (as in the
//   turn of the loop where the quit is decided);
// - "xlib": a thread of its own talks to the display through Qt's Xlib
//   connection every millisecond (as a renderer's thread does), so that it
//   may meet the broken connection first; the quit stops it, and then talks to the
//   display itself, as the teardown of the Qt application does;
// - "logout": SIGTERM, and the session manager's "die" (where
//   $SESSION_MANAGER names one), quit as the end of a session, and the quit
//   runs once the loop has returned (a display that ends then ends while the
//   quit tears the window down).
// When the loop returns in another stand, it prints "loop returned" and ends
// with 3.
#include "framework/core/application.h"
#include "framework/core/display_end.h"
#include "framework/core/quit_door.h"
#include "framework/core/quit_signals.h"

#include <QApplication>
#include <QByteArray>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <atomic>
#include <chrono>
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
    framework::Application::register_schemes();
    std::optional<QApplication> qt(std::in_place, argc, argv);
    const QByteArray stand = argc > 1 ? QByteArray(argv[1]) : QByteArray("running");
    framework::ApplicationSettings settings;
    settings.identity = {QStringLiteral("org.example.displayend"), QStringLiteral("Display end")};
    std::optional<framework::Application> app(std::in_place, std::move(settings));
    framework::QuitDoor& door = app->quit_door();
    int heard_about_to_quit = 0;
    QObject::connect(&*qt, &QCoreApplication::aboutToQuit, [&] { ++heard_about_to_quit; });
    Display* display = qt->nativeInterface<QNativeInterface::QX11Application>()->display();
    std::atomic<bool> talking{stand == "xlib"};
    std::thread talker;
    if (talking) {
        talker = std::thread([&] {
            while (talking) {
                XSync(display, False);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    // What the quit does last, such as a restart: after the teardown of the Qt
    // application, or, without the display, once the web engine has ended.
    const auto last_step = [] { say("last step"); };
    const auto quit = [&] {
        if (talker.joinable()) {
            talking = false;
            talker.join();
            XSync(display, False);
        }
        std::printf("quit %s %d\n", kind_text(door.ended_by()), heard_about_to_quit);
        std::fflush(stdout);
        if (door.ended_by() == framework::QuitKind::end_of_session) app->end_pages_without_unloading();
        app.reset();
        framework::end_of_qt_application(qt, 0);
        last_step();
        return 0;
    };
    const framework::QuitOnDisplayEnd watcher(door, quit, last_step);
    if (!watcher.watching()) say("not watching");
    std::optional<framework::QuitOnSignals> quit_on_signals;
    if (stand == "logout") quit_on_signals.emplace(door);

    framework::WindowOptions options;
    options.label = QStringLiteral("main");
    options.title = QStringLiteral("Display end");
    options.url = QUrl(QStringLiteral("about:blank"));
    auto built = app->build_window(options);
    if (!built) {
        say("no window");
        return 4;
    }
    if (stand == "showing") QTimer::singleShot(0, [] { say("ready"); });
    QObject::connect((*built)->page(), &QWebEnginePage::loadFinished, [&] {
        if (stand == "showing") return;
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
    if (stand == "logout") return quit();
    say("loop returned");
    return 3;
}
