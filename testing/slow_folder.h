#pragma once

// A folder that writes slowly, mounted for a test (FUSE): what is written
// there lands in a folder of the test's own at a set rate, as on a USB stick
// or a network folder, and the folder can stop taking bytes altogether while
// it still answers everything else. Unmounted with the test.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SlowFolder {
public:
    // Whether written bytes wait in the kernel's page cache before they reach
    // the folder (as on a USB stick), or each write waits for the folder.
    enum class Caching { WriteThrough, WriteBack };

    // Mounts the folder and waits until it answers.
    explicit SlowFolder(double bytes_per_second, Caching caching = Caching::WriteThrough);
    // Unmounts it (also while a write waits in it) and removes what it held.
    ~SlowFolder();

    SlowFolder(const SlowFolder&) = delete;
    SlowFolder& operator=(const SlowFolder&) = delete;

    // Whether it is mounted; otherwise error() says why.
    bool mounted() const { return mounted_; }
    const QString& error() const { return error_; }

    // Where it is mounted: the folder to write into.
    QString path() const;
    // The folder that holds what was written, for looking at without the
    // mount.
    QString backing_path() const;

    // From now on every write waits for ever, unless its writer interrupts it;
    // everything else still answers.
    void stop_taking_bytes();

private:
    QTemporaryDir folders_;
    QProcess daemon_;
    bool mounted_ = false;
    QString error_;
};
