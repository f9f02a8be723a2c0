// Placing a file the person asked for, beside a careful copy of the same bytes,
// alternated in one run: an asked download moved from its work file to a
// target on another file system (downloads::move_download, whose rename fails
// there, so it copies), and a saved attachment written from memory
// (viewer::write_file_replacing). The careful copy makes a new hidden file
// beside the target, sends the whole work file into it (sendfile; for the
// attachment, write of the bytes in memory), fsyncs, closes and renames it
// over the target. 64 MiB, 512 MiB and 2 GiB of random bytes, into a disk
// folder (the work file in the tmpfs folder) and into a tmpfs folder (the work
// file on the disk). Every round runs the four one after another, each pair
// with its careful copy first in every other round, each after a
// sync() and with the work file made afresh outside the timing (and removed
// outside it too: the program removes it once the placed file is announced,
// so no one waits for that); every placed
// file is checked against the bytes, and nothing else may remain in either
// folder. Run by hand, on an otherwise quiet machine.
//
//   build/bench/downloads/placing_bench [ROUNDS] [DISK_FOLDER] [TMPFS_FOLDER]
//
// ROUNDS defaults to 5, DISK_FOLDER to $TMPDIR or else /var/tmp, TMPFS_FOLDER
// to /dev/shm; the files go to a new folder inside each, removed at the end
// (also after a failure, Ctrl-C or SIGTERM). PLACING_BENCH_MIB=64,512 picks
// the sizes in MiB, e.g. `PLACING_BENCH_MIB=64 placing_bench 3` for a quick
// run. The largest size is held in memory and once more in the tmpfs folder.
// Goal: the move and the attachment each at most 1.10 times their careful
// copy (median of the rounds). Exits non-zero when a placing fails or places
// wrong bytes, not when a goal is missed.

#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "downloads/moving.h"
#include "framework/core/unfinished_files.h"
#include "message/bytes.h"
#include "viewer/save_attachment.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;
constexpr double goal = 1.10;

// A placing that went wrong; ends the run.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string os_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The folders this run made, removed at its end, on a failure, or by the
// thread that waits for Ctrl-C and SIGTERM (so never destroyed: that thread
// may still hold it while the process ends).
class OwnFolders {
public:
    fs::path make_in(const fs::path& base) {
        std::string pattern = (base / "placing-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw Failed(os_error("cannot make a folder in " + base.string()));
        const std::lock_guard lock(mutex_);
        folders_.emplace_back(pattern);
        return folders_.back();
    }

    void remove_all() {
        const std::lock_guard lock(mutex_);
        for (const fs::path& folder : folders_) {
            // A file the main thread makes meanwhile makes the folder's removal
            // fail once.
            std::error_code error;
            for (int attempt = 0; attempt < 3 && fs::exists(folder, error); ++attempt) fs::remove_all(folder, error);
        }
        folders_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> folders_;
};

// Ctrl-C, SIGTERM and SIGHUP remove the folders, then end the process. Called
// before any other thread starts, so that every thread leaves the signals to
// the waiting one.
void remove_on_signals(OwnFolders& folders) {
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    std::thread([&folders, stopping] {
        int signal = 0;
        while (sigwait(&stopping, &signal) != 0) {
        }
        folders.remove_all();
        std::fprintf(stderr, "placing_bench: stopped by signal %d; its files are removed\n", signal);
        ::_exit(128 + signal);
    }).detach();
}

std::string file_system_of(const fs::path& folder) {
    struct statfs status {};
    if (::statfs(folder.c_str(), &status) != 0) throw Failed(os_error("statfs " + folder.string()));
    const auto type = static_cast<unsigned long>(status.f_type);
    struct Known {
        unsigned long type;
        const char* name;
    };
    constexpr Known known[] = {
        {0xEF53, "ext4"}, {0x01021994, "tmpfs"}, {0x9123683E, "btrfs"}, {0x58465342, "xfs"}, {0x794C7630, "overlayfs"}};
    const auto found = std::find_if(std::begin(known), std::end(known), [&](const Known& k) { return k.type == type; });
    const char* name = found != std::end(known) ? found->name : "another file system";
    char text[64];
    std::snprintf(text, sizeof text, "%s (f_type 0x%lx)", name, type);
    return text;
}

std::uint64_t free_bytes(const fs::path& folder) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) != 0) throw Failed(os_error("statvfs " + folder.string()));
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
}

std::uint64_t available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib << 10;
    }
    return 0;
}

// Random bytes, the same for the same size.
message::Bytes random_bytes(std::uint64_t size) {
    message::Bytes bytes(size);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL ^ size;
    for (std::uint64_t at = 0; at < size; at += 8) {
        // splitmix64
        std::uint64_t value = (state += 0x9E3779B97F4A7C15ULL);
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
        value ^= value >> 31;
        std::memcpy(bytes.data() + at, &value, std::min<std::uint64_t>(8, size - at));
    }
    return bytes;
}

void write_all(int file, const message::Bytes& bytes, const std::string& what) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t part =
            ::write(file, bytes.data() + written, std::min<std::size_t>(bytes.size() - written, 8 * mebibyte));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) throw Failed(os_error("write " + what));
        written += static_cast<std::size_t>(part);
    }
}

// The fetched file in the work folder, as the engine leaves it.
void make_work_file(const fs::path& path, const message::Bytes& bytes) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) throw Failed(os_error("create " + path.string()));
    write_all(file, bytes, path.string());
    if (::close(file) != 0) throw Failed(os_error("close " + path.string()));
}

// A new hidden file beside the target, open for writing; its path in `temporary`.
int hidden_file_beside(const fs::path& target, std::string& temporary) {
    temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (file < 0) throw Failed(os_error("mkostemp beside " + target.string()));
    return file;
}

void settle_and_rename(int file, const std::string& temporary, const fs::path& target) {
    if (::fsync(file) != 0) throw Failed(os_error("fsync " + temporary));
    if (::close(file) != 0) throw Failed(os_error("close " + temporary));
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw Failed(os_error("rename over " + target.string()));
}

void careful_copy(const fs::path& source, const fs::path& target) {
    const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) throw Failed(os_error("open " + source.string()));
    struct stat status {};
    if (::fstat(from, &status) != 0) throw Failed(os_error("fstat " + source.string()));
    std::string temporary;
    const int to = hidden_file_beside(target, temporary);
    for (off_t sent = 0; sent < status.st_size;) {
        const ssize_t part = ::sendfile(to, from, nullptr, static_cast<std::size_t>(status.st_size - sent));
        if (part < 0 && errno == EINTR) continue;
        if (part <= 0) throw Failed(os_error("sendfile to " + temporary));
        sent += part;
    }
    ::close(from);
    settle_and_rename(to, temporary, target);
}

void careful_write(const message::Bytes& bytes, const fs::path& target) {
    std::string temporary;
    const int to = hidden_file_beside(target, temporary);
    write_all(to, bytes, temporary);
    settle_and_rename(to, temporary, target);
}

double timed_ms(const std::function<void()>& place) {
    ::sync();
    const auto started = std::chrono::steady_clock::now();
    place();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// The target holds exactly the bytes; then it goes.
void check_and_remove(const fs::path& target, const message::Bytes& bytes, const std::string& who) {
    const int file = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw Failed(os_error(who + " left no " + target.string()));
    struct stat status {};
    ::fstat(file, &status);
    if (static_cast<std::uint64_t>(status.st_size) != bytes.size()) {
        ::close(file);
        throw Failed(who + " placed " + std::to_string(status.st_size) + " bytes, not " + std::to_string(bytes.size()));
    }
    std::vector<std::uint8_t> piece(8 * mebibyte);
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t count = ::read(file, piece.data(), piece.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0 || std::memcmp(piece.data(), bytes.data() + at, static_cast<std::size_t>(count)) != 0) {
            ::close(file);
            throw Failed(who + " placed other bytes than the file's from byte " + std::to_string(at) + " on");
        }
        at += static_cast<std::size_t>(count);
    }
    ::close(file);
    if (::unlink(target.c_str()) != 0) throw Failed(os_error("unlink " + target.string()));
}

// Nothing but what was placed may remain: no hidden temporary file.
void expect_empty(const fs::path& folder, const std::string& who) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        throw Failed(who + " left " + entry.path().string() + " behind");
    }
}

struct Times {
    std::vector<double> move, copy_file, attachment, copy_bytes;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void print_row(const char* label, const std::vector<double>& values) {
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-26s %9.1f ms  [%.1f-%.1f]\n", label, median(values), *least, *most);
    // Each round's, in order: a step slowed by what the system did meanwhile
    // shows as such.
    std::printf("  %-26s", "");
    for (const double value : values) std::printf(" %.0f", value);
    std::printf("\n");
}

void print_ratio(const char* label, const std::vector<double>& placed, const std::vector<double>& careful) {
    const double ratio = median(placed) / median(careful);
    std::printf("  %-26s %9.2f     (goal at most %.2f: %s)\n", label, ratio, goal, ratio <= goal ? "met" : "missed");
}

// One size into one folder; the work file lies in the other one.
Times place_rounds(int rounds, const message::Bytes& bytes, const fs::path& into, const fs::path& work_folder) {
    const fs::path target = into / "asked file.bin";
    const fs::path work_file = work_folder / "download.part";
    Times times;
    const auto move = [&] {
        make_work_file(work_file, bytes);
        times.move.push_back(timed_ms([&] {
            if (downloads::move_download(work_file, target) != downloads::MoveOutcome::Copied)
                throw Failed("the move failed");
        }));
        check_and_remove(target, bytes, "the move");
        fs::remove(work_file);  // the program removes it once the file is announced
        expect_empty(into, "the move");
        expect_empty(work_folder, "the move");
    };
    const auto copy_file = [&] {
        make_work_file(work_file, bytes);
        times.copy_file.push_back(timed_ms([&] { careful_copy(work_file, target); }));
        check_and_remove(target, bytes, "the careful copy");
        fs::remove(work_file);
        expect_empty(into, "the careful copy");
    };
    const auto attachment = [&] {
        times.attachment.push_back(timed_ms([&] {
            framework::UnfinishedFile unfinished;
            if (const framework::Status written = viewer::write_file_replacing(target, bytes, unfinished); !written)
                throw Failed("the attachment was not written: " + written.error().toStdString());
        }));
        check_and_remove(target, bytes, "the attachment");
        expect_empty(into, "the attachment");
    };
    const auto copy_bytes = [&] {
        times.copy_bytes.push_back(timed_ms([&] { careful_write(bytes, target); }));
        check_and_remove(target, bytes, "the careful copy from memory");
        expect_empty(into, "the careful copy from memory");
    };
    // Each pair in turn, the careful copy first in every other round, so that
    // what a step leaves to the system (pages to free, blocks to discard)
    // weighs on both alike.
    for (int round = 0; round < rounds; ++round) {
        const bool careful_first = round % 2 == 1;
        if (careful_first) copy_file();
        move();
        if (!careful_first) copy_file();
        if (careful_first) copy_bytes();
        attachment();
        if (!careful_first) copy_bytes();
    }
    return times;
}

void print_times(const Times& times) {
    print_row("move", times.move);
    print_row("careful copy (sendfile)", times.copy_file);
    print_ratio("move / careful", times.move, times.copy_file);
    print_row("attachment", times.attachment);
    print_row("careful copy (write)", times.copy_bytes);
    print_ratio("attachment / careful", times.attachment, times.copy_bytes);
}

std::vector<std::uint64_t> sizes_in_mib() {
    const char* chosen = std::getenv("PLACING_BENCH_MIB");
    if (chosen == nullptr || *chosen == '\0') return {64, 512, 2048};
    std::vector<std::uint64_t> sizes;
    std::stringstream list(chosen);
    for (std::string item; std::getline(list, item, ',');) {
        char* end = nullptr;
        const unsigned long long mib = std::strtoull(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || mib == 0) throw Failed("PLACING_BENCH_MIB is a list like 64,512,2048");
        sizes.push_back(mib);
    }
    return sizes;
}

int run(int argc, char** argv, OwnFolders& own) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) throw Failed("usage: placing_bench [ROUNDS] [DISK_FOLDER] [TMPFS_FOLDER]");
    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path disk_base = argc > 2 ? argv[2] : (tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/var/tmp");
    const fs::path tmpfs_base = argc > 3 ? argv[3] : "/dev/shm";
    const std::vector<std::uint64_t> sizes = sizes_in_mib();

    const fs::path disk = own.make_in(disk_base);
    const fs::path tmpfs = own.make_in(tmpfs_base);
    struct stat disk_status {
    }, tmpfs_status{};
    if (::stat(disk.c_str(), &disk_status) != 0 || ::stat(tmpfs.c_str(), &tmpfs_status) != 0)
        throw Failed(os_error("stat the folders"));
    if (disk_status.st_dev == tmpfs_status.st_dev)
        throw Failed("the two folders are on one file system: the move would only rename");

    // Each folder holds one file at a time; the tmpfs one holds it in memory,
    // beside the bytes this process holds.
    const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end()) * mebibyte;
    for (const fs::path& folder : {disk, tmpfs}) {
        if (free_bytes(folder) < largest + 256 * mebibyte)
            throw Failed("not enough free room in " + folder.string() + " for " + std::to_string(largest >> 20) +
                         " MiB");
    }
    if (available_memory() < 2 * largest + 2048 * mebibyte)
        throw Failed("not enough memory for " + std::to_string(largest >> 20) +
                     " MiB twice (in this process and in tmpfs) and 2 GiB to spare");

    std::printf("placing_bench: %d rounds\n", rounds);
    std::printf("  disk folder  %s: %s\n", disk.c_str(), file_system_of(disk).c_str());
    std::printf("  tmpfs folder %s: %s\n", tmpfs.c_str(), file_system_of(tmpfs).c_str());
    std::fflush(stdout);
    for (const std::uint64_t mib : sizes) {
        const message::Bytes bytes = random_bytes(mib * mebibyte);
        const Times into_disk = place_rounds(rounds, bytes, disk, tmpfs);
        std::printf("\n%llu MiB into the disk folder, the work file in the tmpfs folder; median [min-max] of %d:\n",
                    static_cast<unsigned long long>(mib), rounds);
        print_times(into_disk);
        std::fflush(stdout);
        const Times into_tmpfs = place_rounds(rounds, bytes, tmpfs, disk);
        std::printf("\n%llu MiB into the tmpfs folder, the work file in the disk folder; median [min-max] of %d:\n",
                    static_cast<unsigned long long>(mib), rounds);
        print_times(into_tmpfs);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OwnFolders& own = *new OwnFolders();
    remove_on_signals(own);
    int status = 1;
    try {
        status = run(argc, argv, own);
    } catch (const std::exception& failure) {
        std::fflush(stdout);
        std::fprintf(stderr, "placing_bench: %s\n", failure.what());
    }
    own.remove_all();
    return status;
}
