// A program that claims the single instance named by $INSTANCE_NAME in the
// folder $INSTANCE_FOLDER the way the program does (a hand-over before the Qt
// application, then the claim): the first one prints "first" and then one JSON
// line per launch handed over to it, its bytes as Latin-1 text (one character
// per byte); a later one prints "handed over" and exits 0. A launch waits for a
// running instance $INSTANCE_PATIENCE_MS milliseconds (the program's patience
// when unset). The first one quits when it reads "quit" on its standard input:
// it prints "quitting" as its event loop ends, and ends $INSTANCE_WIND_DOWN_MS
// milliseconds later, as the program winds down its work after its loop.
#include "framework/core/single_instance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>
#include <filesystem>

#include <unistd.h>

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

    QCoreApplication application(argc, argv);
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
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char line[64] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0 || QByteArray(line).startsWith("quit")) {
            QCoreApplication::quit();
        }
    });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] {
        std::printf("quitting\n");
        std::fflush(stdout);
    });
    std::printf("first\n");
    std::fflush(stdout);
    const int code = QCoreApplication::exec();
    QThread::msleep(static_cast<unsigned long>(qEnvironmentVariableIntValue("INSTANCE_WIND_DOWN_MS")));
    return code;
}
