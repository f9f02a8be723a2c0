/*
 * Makes a headless Chromium the default browser of a test's home, through a shell script, a
 * desktop entry that runs it and xdg-mime calls that register the entry. Each run of the script
 * adds a process id to the home's browsers file, which the ending function reads to know what to
 * signal.
 */
#include "testing/stand_in_browser.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <cstdlib>

namespace {

// The nanosecond time in n gives each start its own profile and page file, and the trailing & lets
// the script return while Chromium still loads. One arg call fills both places, so a %2 within the
// home's path stays as it is.
QByteArray script(const QString& home, const QString& chromium_arguments) {
    return QStringLiteral(R"SH(#!/bin/sh
folder='%1'
n=$(date +%s%N)
sandbox=
[ "$(id -u)" = 0 ] && sandbox=--no-sandbox
chromium --headless $sandbox --disable-gpu --user-data-dir="$folder/profile-$n" \
  --no-first-run --no-default-browser-check --disable-background-networking \
  --disable-component-update --disable-sync --disable-default-apps --no-pings --no-proxy-server \
  %2 --dump-dom "$1" > "$folder/page-$n.html" 2>/dev/null &
echo $! >> "$folder/browsers"
)SH")
        .arg(home, chromium_arguments)
        .toUtf8();
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

QString install_stand_in_browser(const QString& home, const QString& chromium_arguments) {
    // xdg-open as on a desktop without a known environment: it asks xdg-mime.
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("BROWSER");
    const QString applications = home + "/data/applications";
    if (!QDir().mkpath(applications) || !QDir().mkpath(home + "/config")) return "cannot make the home's folders";
    const QString path = home + "/stand-in-browser";
    if (!write(path, script(home, chromium_arguments))) return "cannot write " + path;
    // The desktop entry's Exec runs the script directly, and a newly created file has no execute
    // permission.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!write(applications + "/zorvik-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + path.toUtf8() +
                   " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n")) {
        return "cannot write the desktop entry";
    }
    for (const char* scheme : {"x-scheme-handler/http", "x-scheme-handler/https"}) {
        QProcess mime;
        mime.start("xdg-mime", {"default", "zorvik-test-browser.desktop", scheme});
        // The wait also returns false when xdg-mime could not be started.
        if (!mime.waitForFinished(30000) || mime.exitCode() != 0) {
            return QStringLiteral("xdg-mime default failed for %1").arg(QLatin1String(scheme));
        }
    }
    return {};
}

void end_stand_in_browsers(const QString& home) {
    QFile list(home + "/browsers");
    if (!list.open(QIODevice::ReadOnly)) return;
    for (const QByteArray& line : list.readAll().split('\n')) {
        // The empty piece after the last newline reads as 0, and kill with 0 would signal the
        // test's own process group.
        if (const pid_t pid = line.trimmed().toInt(); pid > 0) ::kill(pid, SIGTERM);
    }
    // A second call must not signal ids that the system may have given to other processes since.
    list.remove();
}
