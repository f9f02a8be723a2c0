#pragma once

// The environment for the real program in a home of its own: HOME and the XDG
// folders under `home`, with a private (0700) runtime folder.

#include <QDir>
#include <QProcess>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

inline QProcessEnvironment program_environment(const QString& home) {
  QDir(home).mkpath(QStringLiteral("runtime"));
  QFile::setPermissions(home + QStringLiteral("/runtime"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home);
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
  return environment;
}

// The engine's flags with the mail host sent to a local HTTPS server on
// `port`, whose test certificate is accepted.
inline QString flags_with_local_mail_host(const QProcessEnvironment& environment, quint16 port) {
  return environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")) +
         QStringLiteral(" --ignore-certificate-errors --host-resolver-rules=\"MAP mail.zorvik.example "
                        "127.0.0.1:%1\"")
             .arg(port);
}

// Ends a program that a test started, politely first.
inline void stop_program(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  process.terminate();
  if (!process.waitForFinished(10000)) process.kill();
  process.waitForFinished(5000);
}
