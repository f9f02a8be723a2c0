// A program that claims the single instance named by $INSTANCE_NAME in the
// folder $INSTANCE_FOLDER: the first one prints "first" and then one JSON line
// per launch handed over to it; a later one prints "handed over" and exits 0.
#include "framework/core/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    framework::SingleInstance instance(
        qEnvironmentVariable("INSTANCE_NAME", QStringLiteral("org.example.instancetest")),
        qEnvironmentVariable("INSTANCE_FOLDER"));
    const auto role = instance.claim(
        {QCoreApplication::arguments(), QDir::currentPath(), framework::activation_token_from_environment()});
    if (!role) {
        std::printf("error: %s\n", qPrintable(role.error()));
        return 3;
    }
    if (*role == framework::SingleInstance::Role::HandedOver) {
        std::printf("handed over\n");
        return 0;
    }
    instance.on_second_launch([](const framework::SecondLaunch& launch) {
        const QJsonObject line{{QStringLiteral("arguments"), QJsonArray::fromStringList(launch.arguments)},
                               {QStringLiteral("cwd"), launch.working_directory},
                               {QStringLiteral("token"), launch.activation_token}};
        std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
    });
    std::printf("first\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
