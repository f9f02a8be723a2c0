// Zorvik Mail: the mail service's web application in a window of its own.

#include "asset_table.h"
#include "config/application_identity.h"
#include "config/context_thread.h"
#include "config/identity.h"
#include "framework/core/application.h"
#include "mail/launch_arguments.h"
#include "mail_label.h"
#include "mail_server.h"
#include "shell_application.h"
#include "startup_context.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <filesystem>
#include <optional>

int main(int argc, char* argv[]) {
  // The mail server, and what the launch carries, before anything is built.
  shell::LaunchValues launch;
  launch.home = shell::mail_server_from_environment();
  QStringList command_line;
  for (int index = 0; index < argc; ++index) command_line << QString::fromLocal8Bit(argv[index]);
  const QStringList arguments = command_line.mid(1);
  launch.mailto = mail::launch_mailto(arguments);
  std::error_code ignored;
  const auto files = mail::launch_files(arguments, std::filesystem::current_path(ignored));
  launch.email_files = files.email_files;
  launch.attach_files = files.attach_files;

  framework::Application::register_schemes();
  QApplication qt(argc, argv);
  QGuiApplication::setDesktopFileName(config::identifier());
  config::apply_application_identity();

  // The application context, built on a thread with an 8 MiB stack.
  std::optional<shell::StartupContext> context;
  if (const auto failure = config::run_on_context_thread(
          [&] { context = shell::build_startup_context(shell::embedded_asset_table()); })) {
    std::fprintf(stderr, "%s\n", qPrintable(failure->message));
    return failure->exit_code;
  }

  framework::ApplicationSettings settings;
  settings.identity = {config::identifier(), config::product_name()};
  settings.deep_link_schemes = {QStringLiteral("mailto")};
  settings.assets = context->assets;
  settings.check = context->check;
  settings.keep_window_state = shell::keep_state_of;
  framework::Application app(std::move(settings));

  // A later launch hands its command line to the running instance and ends
  // here, before any window exists.
  const auto role = app.claim_single_instance(command_line, QDir::currentPath());
  if (role && *role == framework::SingleInstance::Role::HandedOver) return 0;
  if (!role) {
    std::fprintf(stderr, "Zorvik Mail could not reach or start its single-instance listener: %s\n",
                 qPrintable(role.error()));
  }
  app.deep_links().record_launch(command_line);

  shell::ShellApplication shell_application(app, std::move(launch),
                                            context->app.package.version.text());
  return app.run([&] { shell_application.app_setup(); });
}
