// Zorvik Mail: the mail service's web application in a window of its own.

#include "pages/asset_table.h"
#include "config/application_identity.h"
#include "config/context_thread.h"
#include "config/identity.h"
#include "framework/core/application.h"
#include "framework/core/display_end.h"
#include "framework/core/quit_signals.h"
#include "framework/core/single_instance.h"
#include "shell/launch_arguments.h"
#include "shell/mail_label.h"
#include "shell/mail_server.h"
#include "startup/program.h"
#include "startup/startup_context.h"
#include "startup/startup_phases.h"
#include "update/restart_prompt.h"
#include "update/update_service.h"
#include "update/updater_settings.h"
#include "viewer/reader_module.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

// The application could not be built: the reason on standard error, and an
// exit code that tells the caller the program did not start.
int could_not_start(const QString& error) {
    std::fprintf(stderr, "%s\n", qPrintable(config::could_not_start_text(error)));
    return config::application_failure_exit_code;
}

// Qt ends the process from inside QApplication's constructor when it cannot
// reach a display (a fatal message). While the application is being built,
// such a message is reported as the program's own start-up failure.
QtMessageHandler handler_before_start = nullptr;

void report_fatal_start_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (handler_before_start != nullptr) {
            handler_before_start(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        }
        return;
    }
    could_not_start(message.simplified());
    std::fflush(stderr);
    std::_Exit(config::application_failure_exit_code);
}

}  // namespace

int main(int argc, char* argv[]) {
    startup::mark_phase("main");
    // The mail server, and what the launch carries, before anything is built.
    startup::LaunchValues launch;
    launch.home = shell::mail_server_from_environment();
    // The command line and working directory stay bytes: file names need not
    // be valid UTF-8.
    QByteArrayList command_line;
    for (int index = 0; index < argc; ++index) command_line << QByteArray(argv[index]);
    const QByteArrayList arguments = command_line.mid(1);
    launch.mailto = shell::launch_mailto(arguments);
    std::error_code ignored;
    const std::filesystem::path working_directory = std::filesystem::current_path(ignored);
    const auto files = shell::launch_files(arguments, working_directory);
    launch.email_files = files.email_files;
    launch.attach_files = files.attach_files;

    // A later launch hands its command line to the running instance and ends
    // here, before it builds a GUI of its own; without a running instance the
    // claim below decides under its lock. Both wait for a running instance
    // together no longer than the launch's patience.
    const QByteArray working_directory_bytes = QByteArray::fromStdString(working_directory.native());
    const QDeadlineTimer launch_deadline(framework::SingleInstance::launch_patience);
    const auto early = framework::SingleInstance::hand_over_early(
        config::identifier(),
        framework::SecondLaunch{command_line, working_directory_bytes, framework::activation_token_from_environment()},
        launch_deadline);
    if (!early) return could_not_start(early.error());
    if (*early == framework::SingleInstance::Role::HandedOver) return 0;
    // The message readers of this program are the ones installed beside it
    // now: their file is held from here on, so that an upgrade that replaces
    // it while the program runs leaves the program with its own.
    viewer::hold_reader_module();

    // The lifetimes, from the outside in: the restart after an update acts
    // last, once everything below has let go of the profile and the
    // single-instance socket; the Qt application; the framework's application
    // with the windows, the engine's profile and the shared state; the
    // program, whose work reaches all of these; the update service. When the
    // event loop ends, the work in flight ends before any of them goes. They
    // end in the program's quit below (or, on the way out of a start that
    // failed, with main).
    std::optional<update::RestartAfterExit> restart(std::in_place, arguments, working_directory_bytes);

    framework::Application::register_schemes();
    handler_before_start = qInstallMessageHandler(report_fatal_start_message);
    std::optional<QApplication> qt(std::in_place, argc, argv);
    qInstallMessageHandler(handler_before_start);
    config::apply_application_names();
    config::PendingWindowIcon window_icon;
    startup::mark_phase("application");

    // The application context, built on a thread with an 8 MiB stack.
    std::optional<framework::Result<startup::StartupContext>> built;
    if (const auto ran = config::run_on_context_thread(
            [&] { built = startup::build_startup_context(pages::embedded_asset_table()); });
        !ran) {
        std::fprintf(stderr, "%s\n", qPrintable(ran.error().message));
        return ran.error().exit_code;
    }
    if (!*built) {
        std::fprintf(stderr, "%s\n", qPrintable(config::context_failure_text(built->error())));
        return config::context_failure_exit_code;
    }
    startup::StartupContext* context = &built->value();
    startup::mark_phase("context");

    framework::ApplicationSettings settings;
    settings.identity = {config::identifier(), config::product_name()};
    settings.deep_link_schemes = {QStringLiteral("mailto")};
    settings.assets = context->assets;
    settings.check = context->check;
    settings.keep_window_state = shell::keep_state_of;
    std::optional<framework::Application> app(std::in_place, std::move(settings));
    startup::mark_phase("framework");

    // A later launch hands its command line to the running instance and ends
    // here, before any window exists. Without the hand-over (a running instance
    // that does not answer, a runtime folder that cannot hold the socket) a
    // second instance would share the first one's profile: the program does not
    // start.
    const auto role = app->claim_single_instance(command_line, working_directory_bytes, launch_deadline);
    if (!role) return could_not_start(role.error());
    if (*role == framework::SingleInstance::Role::HandedOver) return 0;
    app->deep_links().record_launch(command_line);
    startup::mark_phase("single instance");

    std::optional<startup::Program> program(std::in_place, *app, std::move(launch),
                                            QString::fromStdString(context->app.package.version.text()));
    std::optional<update::UpdateService> updates(std::in_place, *app, update::updater_settings_from(context->app),
                                                 restart->request(), update::program_update_seams());
    program->set_update_thread(updates->thread_body());
    startup::mark_phase("services");
    // Every quit goes through the framework's quit door. The end of the
    // desktop session (SIGTERM), Ctrl+C (SIGINT) and a closed terminal
    // (SIGHUP) quit without asking anything, and the quit below runs as after
    // the menu's Quit.
    std::optional<framework::QuitOnSignals> quit_on_signals(std::in_place, app->quit_door());

    // The program's quit, once the event loop has ended.
    const auto quit = [&](int exit_code) {
        // At the end of a session the pages end as a browser ends them then,
        // without their handlers for leaving: a web mail page keeps the local
        // copy of a message being written, which it removes when the person
        // leaves it. What they stored is written out when the profile goes.
        if (app->quit_door().ended_by() == framework::QuitKind::end_of_session) app->end_pages_without_unloading();

        // No new work arrives once the loop has ended. The update thread is
        // told to stop (an install under way gives up and removes its file);
        // then the downloads in flight are cancelled, attachment saves and
        // moves of asked downloads complete, the default-app answer is
        // written, and the background threads are joined.
        updates->stop();
        program->wind_down();

        // Then everything goes, from the inside out, and a restart that was
        // asked for starts. Once the display has ended, the windows and the
        // Qt application stay as they are (see display_end.h).
        quit_on_signals.reset();
        updates.reset();
        program.reset();
        app.reset();
        framework::end_of_qt_application(qt, exit_code);
        restart.reset();
        return exit_code;
    };
    // The end of the X11 display (the X server ended at a logout, or failed)
    // is the end of the session too. The event loop cannot return then: the
    // quit runs where the end was met, and the process ends with its status.
    // A restart that was asked for still starts then: the release it starts
    // is installed already, and a display that comes back gets the program
    // back.
    const framework::QuitOnDisplayEnd quit_on_display_end(
        app->quit_door(), [&] { return quit(0); }, [&] { restart.reset(); });

    const int exit_code = app->run([&] {
        window_icon.apply();
        program->app_setup();
    });
    return quit(exit_code);
}
