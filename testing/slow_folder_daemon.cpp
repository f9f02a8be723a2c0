// A folder that writes slowly, for the tests: a FUSE file system that passes
// everything through to a folder of the test's own, and takes written bytes
// at a set rate, 64 KiB at a time, as a USB stick or a network folder can. With
// --writeback-cache the kernel keeps written bytes in its page cache first
// and writes them to the folder later, as it does for a USB stick; without
// it, each write waits for the folder. SIGUSR2 makes every write wait for
// ever (the folder stops taking bytes) while everything else still answers,
// and a waiting write still answers its writer's interrupt (EINTR), as a
// file system may. The first real-time signal (SIGRTMIN) instead makes every
// write wait the time given by --unanswered-write-ms (15 seconds when not
// given), deaf to its writer's interrupts, as a network folder whose server
// went away may, and then takes it as before. The later signal decides.
//
//   zorvik-slow-folder BACKING MOUNT_POINT BYTES_PER_SECOND [--writeback-cache]
//                      [--unanswered-write-ms MILLISECONDS]
//
// Runs in the foreground until it is unmounted or ended.

#define FUSE_USE_VERSION 31

#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string backing;
double bytes_per_second = 100 * 1024;
bool writeback_cache = false;
std::chrono::milliseconds unanswered_write{15000};

// How the folder takes writes: as they come, never (until the writer
// interrupts), or each only after unanswered_write whatever the writer does.
enum class Taking { bytes, nothing_until_interrupted, after_unanswered_time };
std::atomic<Taking> taking{Taking::bytes};
static_assert(std::atomic<Taking>::is_always_lock_free);

std::string real(const char* path) {
    return backing + path;
}

int result(int value) {
    return value < 0 ? -errno : value;
}

void* on_init(fuse_conn_info* connection, fuse_config* config) {
    config->use_ino = 0;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // The kernel sends written bytes 64 KiB at a time, also from its cache.
    connection->max_write = 64 * 1024;
    // A write that waits hears its writer's interrupt: the library sends
    // SIGUSR1 to the thread that serves it.
    config->intr = 1;
    if (writeback_cache && (connection->capable & FUSE_CAP_WRITEBACK_CACHE) != 0) {
        connection->want |= FUSE_CAP_WRITEBACK_CACHE;
    } else {
        connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    }
    return nullptr;
}

int on_getattr(const char* path, struct stat* status, fuse_file_info* file) {
    if (file != nullptr) return result(::fstat(static_cast<int>(file->fh), status));
    return result(::lstat(real(path).c_str(), status));
}

int on_access(const char* path, int mask) {
    return result(::access(real(path).c_str(), mask));
}

int on_readlink(const char* path, char* buffer, size_t size) {
    const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    DIR* folder = ::opendir(real(path).c_str());
    if (folder == nullptr) return -errno;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat status {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(folder);
    return 0;
}

int on_mkdir(const char* path, mode_t mode) {
    return result(::mkdir(real(path).c_str(), mode));
}

int on_unlink(const char* path) {
    return result(::unlink(real(path).c_str()));
}

int on_rmdir(const char* path) {
    return result(::rmdir(real(path).c_str()));
}

int on_symlink(const char* target, const char* path) {
    return result(::symlink(target, real(path).c_str()));
}

int on_rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return result(::rename(real(from).c_str(), real(to).c_str()));
}

int on_link(const char* from, const char* to) {
    return result(::link(real(from).c_str(), real(to).c_str()));
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
    if (file != nullptr) return result(::fchmod(static_cast<int>(file->fh), mode));
    return result(::chmod(real(path).c_str(), mode));
}

int on_chown(const char* path, uid_t user, gid_t group, fuse_file_info* file) {
    if (file != nullptr) return result(::fchown(static_cast<int>(file->fh), user, group));
    return result(::lchown(real(path).c_str(), user, group));
}

int on_truncate(const char* path, off_t size, fuse_file_info* file) {
    if (file != nullptr) return result(::ftruncate(static_cast<int>(file->fh), size));
    return result(::truncate(real(path).c_str(), size));
}

int on_utimens(const char* path, const timespec times[2], fuse_file_info* file) {
    if (file != nullptr) return result(::futimens(static_cast<int>(file->fh), times));
    return result(::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

// The kernel may ask to write through a file opened for writing only.
int open_flags(int flags) {
    if (writeback_cache && (flags & O_ACCMODE) == O_WRONLY) flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (writeback_cache) flags &= ~O_APPEND;
    return flags;
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
    const int descriptor = ::open(real(path).c_str(), open_flags(file->flags), mode);
    if (descriptor < 0) return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int on_open(const char* path, fuse_file_info* file) {
    const int descriptor = ::open(real(path).c_str(), open_flags(file->flags));
    if (descriptor < 0) return -errno;
    file->fh = static_cast<uint64_t>(descriptor);
    return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    return result(static_cast<int>(::pread(static_cast<int>(file->fh), buffer, size, offset)));
}

// The folder takes one write at a time, in the order they come, however many
// the kernel sends at once.
class Device {
public:
    void take(double seconds) {
        std::unique_lock lock(mutex_);
        const unsigned long long ticket = next_ticket_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        lock.lock();
        ++serving_;
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned long long next_ticket_ = 0;
    unsigned long long serving_ = 0;
};
Device device;

bool unmounting() {
    return fuse_session_exited(fuse_get_session(fuse_get_context()->fuse)) != 0;
}

int on_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file) {
    if (taking.load() == Taking::after_unanswered_time) {
        // The writer's interrupt changes nothing: the write is answered only
        // after the time, unless the folder is unmounted.
        const auto answer_at = std::chrono::steady_clock::now() + unanswered_write;
        while (std::chrono::steady_clock::now() < answer_at) {
            if (unmounting()) return -EINTR;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    while (taking.load() == Taking::nothing_until_interrupted) {
        if (fuse_interrupted() != 0 || unmounting()) return -EINTR;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    device.take(static_cast<double>(size) / bytes_per_second);
    return result(static_cast<int>(::pwrite(static_cast<int>(file->fh), buffer, size, offset)));
}

int on_statfs(const char* path, struct statvfs* status) {
    return result(::statvfs(real(path).c_str(), status));
}

int on_flush(const char*, fuse_file_info* file) {
    // Called at every close of a descriptor: whether closing it fails.
    const int copy = ::dup(static_cast<int>(file->fh));
    if (copy < 0) return -errno;
    return result(::close(copy));
}

int on_release(const char*, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    return 0;
}

int on_fsync(const char*, int data_only, fuse_file_info* file) {
    const int descriptor = static_cast<int>(file->fh);
    return result(data_only != 0 ? ::fdatasync(descriptor) : ::fsync(descriptor));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s BACKING MOUNT_POINT BYTES_PER_SECOND [--writeback-cache]"
                     " [--unanswered-write-ms MILLISECONDS]\n",
                     argv[0]);
        return 2;
    }
    backing = argv[1];
    bytes_per_second = std::strtod(argv[3], nullptr);
    if (bytes_per_second <= 0) bytes_per_second = 1;
    for (int index = 4; index < argc; ++index) {
        if (std::strcmp(argv[index], "--writeback-cache") == 0) {
            writeback_cache = true;
        } else if (std::strcmp(argv[index], "--unanswered-write-ms") == 0 && index + 1 < argc) {
            unanswered_write = std::chrono::milliseconds(std::max(0LL, std::strtoll(argv[++index], nullptr, 10)));
        }
    }
    // Both handlers restart what they cut short, such as the library's reads
    // of its device.
    struct sigaction stop {};
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    stop.sa_handler = [](int) { taking.store(Taking::nothing_until_interrupted); };
    sigaction(SIGUSR2, &stop, nullptr);
    stop.sa_handler = [](int) { taking.store(Taking::after_unanswered_time); };
    sigaction(SIGRTMIN, &stop, nullptr);
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, nullptr);

    fuse_operations operations{};
    operations.init = on_init;
    operations.getattr = on_getattr;
    operations.access = on_access;
    operations.readlink = on_readlink;
    operations.readdir = on_readdir;
    operations.mkdir = on_mkdir;
    operations.unlink = on_unlink;
    operations.rmdir = on_rmdir;
    operations.symlink = on_symlink;
    operations.rename = on_rename;
    operations.link = on_link;
    operations.chmod = on_chmod;
    operations.chown = on_chown;
    operations.truncate = on_truncate;
    operations.utimens = on_utimens;
    operations.create = on_create;
    operations.open = on_open;
    operations.read = on_read;
    operations.write = on_write;
    operations.statfs = on_statfs;
    operations.flush = on_flush;
    operations.release = on_release;
    operations.fsync = on_fsync;

    std::vector<char*> arguments = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                                    const_cast<char*>("default_permissions,fsname=zorvik-slow-folder")};
    return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
