#include "testing/slow_folder.h"

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr long fuse_magic = 0x65735546;

bool is_fuse_mount(const QString& path) {
    struct statfs status {};
    return ::statfs(QFile::encodeName(path).constData(), &status) == 0 && status.f_type == fuse_magic;
}

// Why this system offers no FUSE, as far as can be told before mounting;
// empty when it may.
QString fuse_missing() {
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        return QStringLiteral("/dev/fuse cannot be opened for reading and writing (%1)")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(device);
    if (QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty())
        return QStringLiteral("there is no fusermount3 (the fuse3 package)");
    return {};
}

// Whether what the daemon wrote says the system refused the mount (a
// container without the right to mount, a kernel without FUSE), rather than
// something of the daemon's own going wrong. libfuse and fusermount3 say
// "fuse: device not found, try 'modprobe fuse' first", "fusermount3: mount
// failed: Operation not permitted", "fuse: failed to open /dev/fuse:
// Permission denied", "fuse: failed to exec fusermount3: ...".
bool mount_refused(const QString& output) {
    static const char* const refusals[] = {"Operation not permitted", "Permission denied", "device not found",
                                           "No such device", "failed to exec fusermount3"};
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // The mount point is the folder's own, whatever is wrong with it.
        if (line.contains(QLatin1String("bad mount point"))) continue;
        if (!line.contains(QLatin1String("fuse")) && !line.contains(QLatin1String("mount"))) continue;
        for (const char* refusal : refusals) {
            if (line.contains(QLatin1String(refusal))) return true;
        }
    }
    return false;
}

constexpr char unavailable_here[] = "FUSE is not available here: ";

}  // namespace

SlowFolder::SlowFolder(double bytes_per_second, Caching caching, std::chrono::milliseconds unanswered_write) {
    if (!folders_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    if (const QString missing = fuse_missing(); !missing.isEmpty()) {
        unavailable_ = true;
        error_ = QLatin1String(unavailable_here) + missing;
        return;
    }
    QDir(folders_.path()).mkpath(QStringLiteral("backing"));
    QDir(folders_.path()).mkpath(QStringLiteral("mount"));
    QStringList arguments = {backing_path(), path(), QString::number(bytes_per_second, 'f', 0),
                             QStringLiteral("--unanswered-write-ms"), QString::number(unanswered_write.count())};
    if (caching == Caching::WriteBack) arguments << QStringLiteral("--writeback-cache");
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    daemon_.start(QStringLiteral(ZORVIK_SLOW_FOLDER_DAEMON), arguments);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        if (is_fuse_mount(path())) {
            mounted_ = true;
            return;
        }
        // Also notices a daemon that ended (its state changes only in a wait).
        if (daemon_.state() == QProcess::NotRunning || daemon_.waitForFinished(20)) break;
    }
    daemon_.waitForFinished(100);
    const QString output = QString::fromLocal8Bit(daemon_.readAll()).trimmed();
    if (daemon_.state() == QProcess::NotRunning && mount_refused(output)) {
        unavailable_ = true;
        error_ = QLatin1String(unavailable_here) + QStringLiteral("the system refused the mount: ") + output;
        return;
    }
    error_ = QStringLiteral("the slow folder was not mounted: ") +
             (daemon_.error() == QProcess::FailedToStart ? daemon_.errorString() : output);
}

SlowFolder::~SlowFolder() {
    if (daemon_.state() != QProcess::NotRunning) {
        // A lazy unmount lets go of writes that wait; the daemon then ends.
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), path()});
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    // A daemon that could not end its mount leaves it behind.
    if (is_fuse_mount(path())) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), path()});
}

QString SlowFolder::path() const {
    return folders_.path() + QStringLiteral("/mount");
}

QString SlowFolder::backing_path() const {
    return folders_.path() + QStringLiteral("/backing");
}

void SlowFolder::stop_taking_bytes(Stop stop) {
    // The daemon hears SIGUSR2 and the first real-time signal (libfuse keeps
    // SIGUSR1 for interrupts, and ends on SIGHUP, SIGINT and SIGTERM).
    const int signal = stop == Stop::HonouringInterrupts ? SIGUSR2 : SIGRTMIN;
    if (daemon_.state() == QProcess::Running) ::kill(static_cast<pid_t>(daemon_.processId()), signal);
}
