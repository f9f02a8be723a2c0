// A program that claims the single instance named by $INSTANCE_NAME in the
// folder $INSTANCE_FOLDER the way the program does (a hand-over before the Qt
// application, then the claim): the first one prints "first" and then one JSON
// line per launch handed over to it, its bytes as Latin-1 text (one character
// per byte); a later one prints "handed over" and exits 0.
#include "framework/core/single_instance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    const QString name = qEnvironmentVariable("INSTANCE_NAME", QStringLiteral("org.example.instancetest"));
    const QString folder = qEnvironmentVariable("INSTANCE_FOLDER");
    QByteArrayList command_line;
    for (int index = 0; index < argc; ++index) command_line << QByteArray(argv[index]);
    const framework::SecondLaunch launch{command_line,
                                         QByteArray::fromStdString(std::filesystem::current_path().native()),
                                         framework::activation_token_from_environment()};
    // As the program does: a running instance takes the launch before any Qt
    // application is built; only without one does the claim decide.
    const auto early = framework::SingleInstance::hand_over_early(name, launch, folder);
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
    const auto role = instance.claim(launch);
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
    std::printf("first\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
