#pragma once

// A folder that writes slowly, mounted for a test (FUSE): what is written
// there lands in a folder of the test's own at a set rate, as on a USB stick
// or a network folder, and the folder can stop taking bytes altogether, or
// hold each write for a while deaf to interrupts, while it still answers
// everything else. Where the system offers no FUSE it says so, for the test
// to be skipped. Unmounted with the test.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>

class SlowFolder {
public:
    // Whether written bytes wait in the kernel's page cache before they reach
    // the folder (as on a USB stick), or each write waits for the folder.
    enum class Caching { WriteThrough, WriteBack };

    // How the folder behaves once it stops taking bytes: every write waits for
    // ever but answers its writer's interrupt, as a file system may; or every
    // write waits `unanswered_write` (the constructor's), deaf to interrupts,
    // as a network folder whose server went away may, and is then taken.
    enum class Stop { HonouringInterrupts, IgnoringInterrupts };

    // Mounts the folder and waits until it answers.
    explicit SlowFolder(double bytes_per_second, Caching caching = Caching::WriteThrough,
                        std::chrono::milliseconds unanswered_write = std::chrono::seconds(15));
    // Unmounts it (also while a write waits in it) and removes what it held.
    ~SlowFolder();

    SlowFolder(const SlowFolder&) = delete;
    SlowFolder& operator=(const SlowFolder&) = delete;

    // Whether it is mounted; otherwise error() says why.
    bool mounted() const { return mounted_; }
    // Whether it is not mounted because this system offers no FUSE: no
    // /dev/fuse that can be opened for reading and writing, no fusermount3,
    // or a mount that the system does not permit. error() says which. A folder
    // that failed for any other reason is neither mounted nor unavailable.
    bool unavailable() const { return unavailable_; }
    const QString& error() const { return error_; }

    // Where it is mounted: the folder to write into.
    QString path() const;
    // The folder that holds what was written, for looking at without the
    // mount.
    QString backing_path() const;

    // From now on every write waits as `stop` says; everything else still
    // answers.
    void stop_taking_bytes(Stop stop = Stop::HonouringInterrupts);

private:
    QTemporaryDir folders_;
    QProcess daemon_;
    bool mounted_ = false;
    bool unavailable_ = false;
    QString error_;
};
