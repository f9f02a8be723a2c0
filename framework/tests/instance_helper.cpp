// A program that claims the single instance named by $INSTANCE_NAME in the
// folder $INSTANCE_FOLDER the way the program does (a hand-over before the Qt
// application, then the claim): the first one prints "first" and then one JSON
// line per launch handed over to it, its bytes as Latin-1 text (one character
// per byte); a later one prints "handed over" and exits 0. A launch waits for a
// running instance $INSTANCE_PATIENCE_MS milliseconds (the program's patience
// when unset). The first one quits through the quit door, as the program does:
// when it reads "quit" on its standard input (as the menu's Quit), on SIGTERM,
// SIGINT or SIGHUP, and, with $INSTANCE_WINDOW set (it then shows a window),
// when it reads "close" and closes its last window. It prints "decided" and
// the quit's kind when the quit is decided, "quitting" as its event loop ends,
// and ends $INSTANCE_WIND_DOWN_MS milliseconds later, as the program winds down
// its work after its loop. With $INSTANCE_BUSY_MS its main thread is busy that
// long in every turn of the loop, as with a page at work.
#include "framework/core/quit_door.h"
#include "framework/core/quit_signals.h"
#include "framework/core/single_instance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const QString name = qEnvironmentVariable("INSTANCE_NAME", QStringLiteral("org.example.instancetest"));
    const QString folder = qEnvironmentVariable("INSTANCE_FOLDER");
    QByteArrayList command_line;
    for (int index = 0; index < argc; ++index) command_line << QByteArray(argv[index]);
    const framework::SecondLaunch launch{command_line,
                                         QByteArray::fromStdString(std::filesystem::current_path().native()),
                                         framework::activation_token_from_environment()};
    const int patience = qEnvironmentVariableIntValue("INSTANCE_PATIENCE_MS");
    const QDeadlineTimer deadline =
        patience > 0 ? QDeadlineTimer(patience) : QDeadlineTimer(framework::SingleInstance::launch_patience);
    // As the program does: a running instance takes the launch before any Qt
    // application is built; only without one does the claim decide.
    const auto early = framework::SingleInstance::hand_over_early(name, launch, deadline, folder);
    if (!early) {
        std::printf("error: %s\n", qPrintable(early.error()));
        return 3;
    }
    if (*early == framework::SingleInstance::Role::HandedOver) {
        std::printf("handed over\n");
        return 0;
    }

    const bool with_window = qEnvironmentVariableIsSet("INSTANCE_WINDOW");
    std::unique_ptr<QCoreApplication> application;
    if (with_window) {
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    framework::SingleInstance instance(name, folder);
    const auto role = instance.claim(launch, deadline);
    if (!role) {
        std::printf("error: %s\n", qPrintable(role.error()));
        return 3;
    }
    if (*role == framework::SingleInstance::Role::HandedOver) {
        std::printf("handed over\n");
        return 0;
    }
    instance.on_second_launch([](const framework::SecondLaunch& launch) {
        QJsonArray arguments;
        for (const QByteArray& argument : launch.arguments) arguments.append(QString::fromLatin1(argument));
        const QJsonObject line{{QStringLiteral("arguments"), arguments},
                               {QStringLiteral("cwd"), QString::fromLatin1(launch.working_directory)},
                               {QStringLiteral("token"), launch.activation_token}};
        say(QJsonDocument(line).toJson(QJsonDocument::Compact));
    });

    framework::QuitDoor door;
    QObject::connect(&door, &framework::QuitDoor::quit_decided, &instance,
                     &framework::SingleInstance::stop_taking_launches);
    QObject::connect(&door, &framework::QuitDoor::quit_decided, [](framework::QuitKind kind) {
        say(kind == framework::QuitKind::person_asked ? "decided person_asked" : "decided end_of_session");
    });
    const framework::QuitOnSignals quit_on_signals(door);
    std::optional<QWidget> window;
    if (with_window) {
        window.emplace();
        window->setWindowTitle(QStringLiteral("Instance"));
        window->show();
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&door, &window, &input] {
        char line[64] = {};
        const ssize_t read = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (read <= 0) input.setEnabled(false);
        if (read <= 0 || QByteArray(line).startsWith("quit")) door.quit(framework::QuitKind::person_asked);
        if (QByteArray(line).startsWith("close") && window) window->close();
    });
    QTimer busy;
    if (const int busy_ms = qEnvironmentVariableIntValue("INSTANCE_BUSY_MS"); busy_ms > 0) {
        QObject::connect(&busy, &QTimer::timeout, [busy_ms] { QThread::msleep(static_cast<unsigned long>(busy_ms)); });
        busy.start(0);
    }
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, [] { say("quitting"); });
    say("first");
    const int code = QCoreApplication::exec();
    QThread::msleep(static_cast<unsigned long>(qEnvironmentVariableIntValue("INSTANCE_WIND_DOWN_MS")));
    return code;
}
