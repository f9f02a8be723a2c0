/*
 * Builds the parts in the order they depend on each other: context, settings, application, then
 * the program, which is given that application by reference.
 */
#include "startup/tests/program_under_test.h"

#include "pages/asset_table.h"
#include "startup/startup_context.h"

#include <QUrl>

namespace startup {

ProgramUnderTest make_program_under_test(const ProgramUnderTestOptions& options) {
    // The built-in values are the program's own: a failure here is a broken build.
    StartupContext context = build_startup_context(pages::embedded_asset_table()).value();
    framework::ApplicationSettings settings;
    settings.identity = {options.application_id, QStringLiteral("Zorvik Mail")};
    settings.assets = context.assets;
    settings.check = context.check;
    // Comes after the defaults, so a test can replace them.
    if (options.adjust) options.adjust(settings);
    ProgramUnderTest built;
    // On the heap, so Program's reference stays good when `built` is moved.
    built.app = std::make_unique<framework::Application>(std::move(settings));
    LaunchValues launch;
    launch.home = options.home;
    built.program = std::make_unique<Program>(*built.app, std::move(launch), options.version);
    return built;
}

}  // namespace startup
