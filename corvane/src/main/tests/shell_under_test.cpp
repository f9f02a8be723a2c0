/*
 * Builds an application from the program's embedded assets and startup context, then a shell on
 * top of it, and hands both to the caller together.
 */
#include "main/tests/shell_under_test.h"

#include "main/asset_table.h"
#include "main/startup_context.h"

#include <QUrl>

namespace shell {

ShellUnderTest make_shell_under_test(const ShellUnderTestOptions& options) {
    // The built-in values are the program's own: a failure here is a broken build.
    StartupContext context = build_startup_context(embedded_asset_table()).value();
    framework::ApplicationSettings settings;
    settings.identity = {options.application_id, QStringLiteral("Zorvik Mail")};
    settings.assets = context.assets;
    settings.check = context.check;
    // Runs after the defaults are set, so a test's changes win over them.
    if (options.adjust) options.adjust(settings);
    ShellUnderTest built;
    // Must exist before the shell, which takes it by reference; on the heap, its address survives
    // returning `built`.
    built.app = std::make_unique<framework::Application>(std::move(settings));
    LaunchValues launch;
    launch.home = QUrl(QStringLiteral("https://mail.zorvik.example/"));
    built.shell = std::make_unique<ShellApplication>(*built.app, std::move(launch), options.version);
    return built;
}

}  // namespace shell
