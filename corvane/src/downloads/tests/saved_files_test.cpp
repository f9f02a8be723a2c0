/*
 * Checks how a path is described as a saved file, which files may be revealed, and where the save
 * dialog starts. The Reveal tests point HOME at a fresh folder, so the download folder under test
 * is root_/Downloads. They pass one Downloads object to the functions, which carries the saved
 * paths and the last chosen folder from call to call. Steps within a test build on each other, so
 * their order matters.
 */
#include "downloads/saved_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "downloads/download_state.h"
#include "downloads/tests/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(SavedFileInfo, DescribesThePathInKeyOrder) {
    EXPECT_EQ(downloads::saved_file_info("/home/ann/Files/report \"1\".pdf").to_json(),
              R"({"folder":"/home/ann/Files","name":"report \"1\".pdf","path":"/home/ann/Files/report \"1\".pdf"})");
    // The folder is what stands before the last slash, except that the root keeps its slash:
    // "/report.pdf" gives "/", and a bare name gives an empty folder.
    EXPECT_EQ(downloads::saved_file_info("/report.pdf").to_json(),
              R"({"folder":"/","name":"report.pdf","path":"/report.pdf"})");
    EXPECT_EQ(downloads::saved_file_info("report.pdf").to_json(),
              R"({"folder":"","name":"report.pdf","path":"report.pdf"})");
    // A byte that is not UTF-8 becomes U+FFFD (EF BF BD) in the name.
    EXPECT_EQ(downloads::saved_file_info("/x/\xFF.bin").name, QString::fromUtf8("\xEF\xBF\xBD.bin"));
}

class Reveal : public TemporaryFolder {
protected:
    void SetUp() override {
        TemporaryFolder::SetUp();
        old_home_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(root_.string()));
        fs::create_directories(root_ / "Downloads" / "deep" / "deeper");
        // Its name begins with "Downloads", so a check that merely compared the start of the path
        // text would let its files through.
        fs::create_directories(root_ / "Downloads2");
        fs::create_directories(root_ / "elsewhere");
    }
    void TearDown() override {
        qputenv("HOME", old_home_);
        TemporaryFolder::TearDown();
    }
    fs::path file(const fs::path& relative) const {
        write_file(root_ / relative, "x");
        return root_ / relative;
    }
    bool allowed(const fs::path& path) const { return downloads::revealable_path(downloads_, path).has_value(); }

    QByteArray old_home_;
    // GoogleTest builds a new fixture for each test, so no saved path or last folder carries over.
    downloads::Downloads downloads_;
};

TEST_F(Reveal, ShowsFilesInsideTheDownloadFolderOrSavedThisRun) {
    const fs::path inside = file("Downloads/deep/deeper/a.txt");
    EXPECT_EQ(downloads::revealable_path(downloads_, inside), inside);
    // Another spelling of the same file resolves to it.
    EXPECT_EQ(downloads::revealable_path(downloads_, root_ / "Downloads/./deep//deeper/../deeper/a.txt"), inside);
    // Beside the folder, the folder itself and folders inside it: no.
    EXPECT_FALSE(allowed(file("Downloads2/b.txt")));
    EXPECT_FALSE(allowed(root_ / "Downloads"));
    EXPECT_FALSE(allowed(root_ / "Downloads" / "deep"));
    EXPECT_FALSE(allowed(root_ / "Downloads" / "missing.txt"));

    // A link inside the folder is judged by its target.
    const fs::path outside = file("elsewhere/c.txt");
    fs::create_symlink(outside, root_ / "Downloads" / "link.txt");
    EXPECT_FALSE(allowed(root_ / "Downloads" / "link.txt"));
    fs::create_symlink(inside, root_ / "elsewhere" / "link-in.txt");
    EXPECT_EQ(downloads::revealable_path(downloads_, root_ / "elsewhere" / "link-in.txt"), inside);

    // Saved this run: shown wherever it is, through a link too, until deleted.
    downloads::remember_saved_path(downloads_, root_ / "elsewhere" / "." / "c.txt");
    // The same link was refused above; recording its target, under a spelling with "." in it, is
    // what changes the answer, and the target is the path given back.
    EXPECT_EQ(downloads::revealable_path(downloads_, root_ / "Downloads" / "link.txt"), outside);
    EXPECT_TRUE(allowed(outside));
    fs::remove(outside);
    // The record alone is not enough: the file must still exist when it is asked for.
    EXPECT_FALSE(allowed(outside));
    // A deleted file is never recorded; a saved folder is never shown.
    downloads::remember_saved_path(downloads_, root_ / "elsewhere" / "gone.txt");
    EXPECT_FALSE(downloads_.was_saved(root_ / "elsewhere" / "gone.txt"));
    downloads::remember_saved_path(downloads_, root_ / "elsewhere");
    EXPECT_FALSE(allowed(root_ / "elsewhere"));
    // A device is no regular file.
    EXPECT_FALSE(allowed("/dev/null"));
}

}  // namespace

#include "downloads/save_dialog.h"

namespace {

TEST_F(Reveal, TheSaveDialogOpensInTheLastChosenFolderWhileItIsOne) {
    EXPECT_EQ(downloads::save_dialog_start_folder(downloads_), root_ / "Downloads");
    downloads_.set_last_folder(root_ / "elsewhere");
    EXPECT_EQ(downloads::save_dialog_start_folder(downloads_), root_ / "elsewhere");
    fs::remove_all(root_ / "elsewhere");
    // With the chosen folder gone, the start falls back to Downloads under HOME.
    EXPECT_EQ(downloads::save_dialog_start_folder(downloads_), root_ / "Downloads");
    // Still remembered until a choice replaces it.
    EXPECT_EQ(downloads_.last_folder(), root_ / "elsewhere");
}

}  // namespace
