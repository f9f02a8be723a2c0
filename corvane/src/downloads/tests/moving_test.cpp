/*
 * Checks what happens to a fetched file: whether it is really an error page, how it gets to its
 * target, and what the notification says. A move ends in one of three ways: a rename uses up the
 * work file, a copy leaves it in place, and a failure leaves both sides as they were. The copy
 * cases need a second file system or a folder whose entries are locked, and they are skipped where
 * the system offers neither.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "downloads/download_service.h"
#include "downloads/error_page.h"
#include "downloads/moving.h"
#include "downloads/tests/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

// The folder in shm_ lies outside root_, so it is removed here, after the base class has cleaned
// up. This also runs after a skipped or failed test, when shm_ may still be empty, and the error
// code keeps a failed removal from throwing.
class Files : public TemporaryFolder {
protected:
    void TearDown() override {
        TemporaryFolder::TearDown();
        std::error_code ignored;
        if (!shm_.empty()) fs::remove_all(shm_, ignored);
    }

    fs::path shm_;
};

// The marker has to end within the first 1024 bytes: with 1024 - size spaces before it the last
// byte just fits, and one more space pushes it out. The match is exact, so other capitals, quotes
// or spacing do not count.
TEST_F(Files, TheErrorPageMarkerCountsOnlyWithinTheFirstKibibyte) {
    const std::string marker(downloads::error_page_marker);
    const struct {
        std::string bytes;
        bool error_page;
    } cases[] = {
        {marker, true},
        {marker.substr(0, 37), false},
        {std::string(1024 - marker.size(), ' ') + marker, true},
        {std::string(1025 - marker.size(), ' ') + marker, false},
        {"<html><head>" + marker + "</head></html>" + std::string(5000, 'x'), true},
        {R"(<meta name="Zorvik-error" content="1">)", false},
        {R"(<meta name='zorvik-error' content='1'>)", false},
        {R"(<meta  name="zorvik-error" content="1">)", false},
        {"", false},
    };
    for (const auto& test : cases) {
        write_file(root_ / "page", test.bytes);
        EXPECT_EQ(downloads::is_error_page_download(root_ / "page"), test.error_page) << test.bytes.size();
    }
    // A missing file or a folder gives a plain false, not an exception.
    EXPECT_FALSE(downloads::is_error_page_download(root_ / "missing"));
    EXPECT_FALSE(downloads::is_error_page_download(root_));
}

TEST_F(Files, AMoveRenamesOrCopiesAcrossFileSystemsWhole) {
    write_file(root_ / "work", "fetched");
    write_file(root_ / "existing", "older");
    EXPECT_EQ(downloads::move_download(root_ / "work", root_ / "existing"), downloads::MoveOutcome::Renamed);
    EXPECT_EQ(read_file(root_ / "existing"), "fetched");
    EXPECT_FALSE(fs::exists(root_ / "work"));

    // Another file system: copied beside the target, renamed over it; the
    // work file is left for the caller to remove once the file is announced.
    char pattern[] = "/dev/shm/download-files-XXXXXX";
    // mkdtemp writes the final name into pattern, which therefore has to be a writable array. The
    // rename checks above have already run if this skips.
    if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
    shm_ = pattern;
    std::string big(3 << 20, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values, zero included, before it
    // repeats.
    for (std::size_t index = 0; index < big.size(); ++index) big[index] = static_cast<char>(index * 7);
    write_file(root_ / "work", big);
    ::chmod((root_ / "work").c_str(), 0640);
    write_file(shm_ / "target.bin", "older");
    EXPECT_EQ(downloads::move_download(root_ / "work", shm_ / "target.bin"), downloads::MoveOutcome::Copied);
    EXPECT_EQ(read_file(shm_ / "target.bin"), big);
    // The work file's mode 0640 is carried over to the copy, whatever mode the replaced file had.
    EXPECT_EQ(fs::status(shm_ / "target.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(read_file(root_ / "work"), big);
    // Only target.bin is left, so the temporary copy beside it is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(shm_), fs::directory_iterator()), 1);
}

TEST_F(Files, AFailedMoveLeavesTheTargetAlone) {
    write_file(root_ / "work", "fetched");
    // The target's folder is missing, or the target is a folder.
    EXPECT_EQ(downloads::move_download(root_ / "work", root_ / "missing" / "x"), downloads::MoveOutcome::Failed);
    fs::create_directory(root_ / "folder");
    write_file(root_ / "folder" / "inside", "kept");
    EXPECT_EQ(downloads::move_download(root_ / "work", root_ / "folder"), downloads::MoveOutcome::Failed);
    EXPECT_EQ(read_file(root_ / "folder" / "inside"), "kept");
    EXPECT_EQ(read_file(root_ / "work"), "fetched");
    // Nothing half-copied stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

// Keeps entries in the folder from being removed: append-only for root,
// read-only for anyone else. False when the system does not allow it.
bool lock_entries(const fs::path& folder, bool locked) {
    // Removing an entry needs write permission on its folder, which mode 0500 takes away. Root is
    // not bound by mode bits, hence the append-only flag below.
    if (::geteuid() != 0) return ::chmod(folder.c_str(), locked ? 0500 : 0700) == 0;
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags are read first and only this bit is changed, so the folder's other attributes
    // survive the write.
    flags = locked ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
}

TEST_F(Files, AWorkFileThatCannotLeaveItsFolderIsCopied) {
    fs::create_directory(root_ / "work");
    fs::create_directory(root_ / "picked");
    // Written before the lock, because a read-only folder would not accept a new file.
    write_file(root_ / "work" / "file", "fetched");
    if (!lock_entries(root_ / "work", true)) GTEST_SKIP() << "entries cannot be locked here";
    const auto outcome = downloads::move_download(root_ / "work" / "file", root_ / "picked" / "file");
    // Unlocked before anything is checked, since a locked folder could not be emptied when the
    // test is torn down.
    lock_entries(root_ / "work", false);
    EXPECT_EQ(outcome, downloads::MoveOutcome::Copied);
    EXPECT_EQ(read_file(root_ / "picked" / "file"), "fetched");
    EXPECT_TRUE(fs::exists(root_ / "work" / "file"));
}

TEST(DownloadNotification, NamesTheFileAndItsFolder) {
    EXPECT_EQ(downloads::download_notification_title("/home/ann/Files/report.pdf"), "Downloaded report.pdf");
    EXPECT_EQ(downloads::download_notification_body("/home/ann/Files/report.pdf"), "In Files. Click to show it.");
    // Neither "/report.pdf" nor a bare file name has a parent folder with a name, so the text
    // falls back to "your downloads".
    EXPECT_EQ(downloads::download_notification_body("/report.pdf"), "In your downloads. Click to show it.");
    EXPECT_EQ(downloads::download_notification_body("report.pdf"), "In your downloads. Click to show it.");
    // Names from outside are shown as they are.
    EXPECT_EQ(downloads::download_notification_title("/home/ann/%2 %1/notes %1 %2.pdf"), "Downloaded notes %1 %2.pdf");
    EXPECT_EQ(downloads::download_notification_body("/home/ann/%2 %1/notes %1 %2.pdf"), "In %2 %1. Click to show it.");
}

}  // namespace
