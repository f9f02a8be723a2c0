/*
 * Checks where the download work folder lies and when it may be deleted. The fixture points TMPDIR
 * at a fresh folder, so the fallback used without a cache folder lands there and not in the real
 * temporary folder. Each test plants a file, calls the removal and looks at what is left.
 */
#include "shell/work_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

class WorkFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/work-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        old_tmpdir_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QByteArray::fromStdString(root_.string()));
    }
    void TearDown() override {
        qputenv("TMPDIR", old_tmpdir_);
        fs::remove_all(root_);
    }
    // The file makes the folder non-empty, so a removal that handles only empty folders would fail
    // the tests.
    static void leave_file_in(const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "part.crdownload") << "x";
    }

    fs::path root_;
    QByteArray old_tmpdir_;
};

// Only "downloading" goes; the cache folder around it stays.
TEST_F(WorkFolder, InTheCacheFolderItIsDeleted) {
    const QString cache = QString::fromStdString((root_ / "cache").string());
    EXPECT_EQ(shell::download_work_folder(cache), root_ / "cache" / "downloading");
    leave_file_in(root_ / "cache" / "downloading");
    shell::remove_download_work_folder(cache);
    EXPECT_FALSE(fs::exists(root_ / "cache" / "downloading"));
    EXPECT_TRUE(fs::exists(root_ / "cache"));
    shell::remove_download_work_folder(cache);  // missing: nothing happens
}

TEST_F(WorkFolder, InTheTemporaryFolderOnlyAPrivateParentIsTrusted) {
    // The user's id is part of the name, which gives each user a separate parent in a shared
    // temporary folder.
    const fs::path parent = root_ / ("zorvik-mail-" + std::to_string(::geteuid()));
    EXPECT_EQ(shell::download_work_folder(std::nullopt), parent / "downloading");

    // The same folder is tried with two modes: at 0755 others can read the parent and the file
    // stays, at 0700 it is deleted.
    leave_file_in(parent / "downloading");
    ::chmod(parent.c_str(), 0755);
    shell::remove_download_work_folder(std::nullopt);
    EXPECT_TRUE(fs::exists(parent / "downloading" / "part.crdownload"));

    ::chmod(parent.c_str(), 0700);
    shell::remove_download_work_folder(std::nullopt);
    EXPECT_FALSE(fs::exists(parent / "downloading"));

    // A link planted in place of the parent is not followed.
    fs::remove_all(parent);
    // The link's target has the right owner and mode 0700, so the link itself is the only reason
    // left to refuse.
    leave_file_in(root_ / "elsewhere" / "downloading");
    ::chmod((root_ / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(root_ / "elsewhere", parent);
    shell::remove_download_work_folder(std::nullopt);
    EXPECT_TRUE(fs::exists(root_ / "elsewhere" / "downloading" / "part.crdownload"));
}

}  // namespace
