#include "downloads/file_names.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <vector>

#include "downloads/download_state.h"
#include "downloads/tests/temporary_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(SafeFileName, KeepsOnlyAnOrdinaryFinalComponent) {
    const struct {
        QString suggested;
        QString expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"dir/sub\\report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:report.pdf", "report.pdf"},
        {"C:\\x", "x"},
        {"C:", "download"},
        {"files/", "files"},
        {"files/.", "files"},
        {"..", "download"},
        {"a/..", "download"},
        {".", "download"},
        {"/", "download"},
        {"", "download"},
        {"what?*:.txt", "what?*:.txt"},
        {QStringLiteral("a") + QChar(u'\0') + QStringLiteral(".exe"), "a_.exe"},
        {"Ünïcode €.txt", "Ünïcode €.txt"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(downloads::safe_file_name(test.suggested), test.expected) << test.suggested.toStdString();
    }
}

class FreeNames : public TemporaryFolder {
protected:
    void touch(const std::string& name) const { write_file(root_ / name, "x"); }
    std::string free_name(const QString& name) const {
        const auto path = downloads::unique_download_name(root_, name);
        return path ? path->filename().string() : "<none>";
    }
};

TEST_F(FreeNames, CountsUpPastEverythingThatTakesAName) {
    EXPECT_EQ(free_name("report.pdf"), "report.pdf");
    touch("report (1).pdf");
    EXPECT_EQ(free_name("report.pdf"), "report.pdf");
    touch("report.pdf");
    EXPECT_EQ(free_name("report.pdf"), "report (2).pdf");
    EXPECT_EQ(downloads::unique_download_name(root_, "../../etc/report.pdf"), root_ / "report (2).pdf");

    // A link that points nowhere and the engine's unfinished file take a name.
    fs::create_symlink(root_ / "nowhere", root_ / "notes.txt");
    touch("notes (1).txt.download");
    EXPECT_EQ(free_name("notes.txt"), "notes (2).txt");

    touch("archive.tar.gz");
    touch(".profile");
    touch("notes.");
    touch("README");
    EXPECT_EQ(free_name("archive.tar.gz"), "archive.tar (1).gz");
    EXPECT_EQ(free_name(".profile"), ".profile (1)");
    EXPECT_EQ(free_name("notes."), "notes (1).");
    EXPECT_EQ(free_name("README"), "README (1)");
}

TEST_F(FreeNames, AReservedNameIsPassedOverUntilReleased) {
    downloads::Downloads state;
    const auto first = state.reserve_name(root_, "a.pdf");
    const auto second = state.reserve_name(root_, "a.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "a.pdf");
    EXPECT_EQ(second->filename(), "a (1).pdf");
    state.release_name(*first);
    EXPECT_EQ(state.reserve_name(root_, "a.pdf"), first);
    EXPECT_EQ(state.reserved_count(), 2u);
}

TEST_F(FreeNames, WhenEveryVariantIsTakenThereIsNoName) {
    touch("full.txt");
    for (int k = 1; k <= 999; ++k) touch("full (" + std::to_string(k) + ").txt");
    EXPECT_EQ(free_name("full.txt"), "<none>");
    downloads::Downloads state;
    EXPECT_FALSE(downloads::create_unique_file(state, root_, "full.txt").ok());
}

TEST_F(FreeNames, FilesAreCreatedExclusivelyAndNeverShared) {
    downloads::Downloads state;
    touch("b.txt");
    // Many callers at once: each gets a file of its own.
    std::vector<std::thread> callers;
    std::vector<fs::path> made(16);
    for (std::size_t index = 0; index < made.size(); ++index) {
        callers.emplace_back([&, index] {
            auto created = downloads::create_unique_file(state, root_, "b.txt");
            if (created) made[index] = *created;
        });
    }
    for (auto& caller : callers) caller.join();
    std::set<fs::path> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());
    EXPECT_FALSE(distinct.contains(fs::path()));
    EXPECT_EQ(state.reserved_count(), 0u);
    for (const fs::path& path : made) EXPECT_EQ(fs::file_size(path), 0u);

    // A folder that is not there: the system's text.
    const auto missing = downloads::create_unique_file(state, root_ / "missing", "c.txt");
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
