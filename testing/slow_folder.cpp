#include "testing/slow_folder.h"

#include <sys/vfs.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {

constexpr long fuse_magic = 0x65735546;

bool is_fuse_mount(const QString& path) {
    struct statfs status {};
    return ::statfs(QFile::encodeName(path).constData(), &status) == 0 && status.f_type == fuse_magic;
}

}  // namespace

SlowFolder::SlowFolder(double bytes_per_second, Caching caching) {
    if (!folders_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    QDir(folders_.path()).mkpath(QStringLiteral("backing"));
    QDir(folders_.path()).mkpath(QStringLiteral("mount"));
    QStringList arguments = {backing_path(), path(), QString::number(bytes_per_second, 'f', 0)};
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
        if (daemon_.state() == QProcess::NotRunning) break;
        QThread::msleep(20);
    }
    daemon_.waitForFinished(100);
    error_ = QStringLiteral("the slow folder was not mounted: ") + QString::fromLocal8Bit(daemon_.readAll());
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

void SlowFolder::stop_taking_bytes() {
    if (daemon_.state() == QProcess::Running) ::kill(static_cast<pid_t>(daemon_.processId()), SIGUSR2);
}
