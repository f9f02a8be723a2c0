#pragma once

// A home of the test's own: HOME and the XDG folders in a folder of the test,
// for the test process itself or for a program it starts; and the mail hosts
// mapped to a loopback server for the web engine.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <cstdlib>

// Points HOME and the XDG configuration, data and cache folders into `folder`,
// so that a test process keeps its files to itself.
inline void use_home_folder(const QByteArray& folder) {
    ::setenv("HOME", folder.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (folder + "/cache").constData(), 1);
}

// The environment for a program in a home of its own: HOME and the XDG
// folders under `home`, with a private (0700) runtime folder.
inline QProcessEnvironment program_environment(const QString& home) {
    QDir(home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    return environment;
}

// The Chromium flags that send the mail host, and with `www` also
// www.zorvik.example, to the local HTTPS server on `port`, trusting its test
// certificate.
enum class TestHosts { Mail, MailAndWww };
inline QByteArray test_host_flags(quint16 port, TestHosts hosts = TestHosts::MailAndWww) {
    const QByteArray address = "127.0.0.1:" + QByteArray::number(port);
    QByteArray rules = "MAP mail.zorvik.example " + address;
    if (hosts == TestHosts::MailAndWww) rules += ", MAP www.zorvik.example " + address;
    return " --ignore-certificate-errors --host-resolver-rules=\"" + rules + "\"";
}

// The web engine of this process reaches the mail host (and unless told
// otherwise www.zorvik.example) at the local HTTPS server on `port`. Call
// before the application is made.
inline void map_test_hosts_to(quint16 port, TestHosts hosts = TestHosts::MailAndWww) {
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + test_host_flags(port, hosts);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
}

// The same for a program started with `environment`: only the mail host,
// unless told otherwise. Mapping again replaces what was mapped before.
inline void map_mail_host_to(QProcessEnvironment& environment, quint16 port, TestHosts hosts = TestHosts::Mail) {
    QString flags = environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"));
    const qsizetype mapped = flags.indexOf(QStringLiteral(" --ignore-certificate-errors --host-resolver-rules="));
    if (mapped >= 0) flags.truncate(mapped);
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       flags + QString::fromUtf8(test_host_flags(port, hosts)));
}
