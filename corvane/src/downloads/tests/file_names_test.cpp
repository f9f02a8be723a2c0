/*
 * Follows a suggested download name on its way to a free file name: reduced to one plain
 * component, cut to a byte limit, numbered past names already taken, then reserved or created. The
 * two table tests need only strings, while the FreeNames tests work in the temporary folder root_.
 * A name can be taken by an entry on disk or by a reservation held in a Downloads object. Within a
 * test the calls build on each other, so an expected number depends on what was touched, reserved
 * or released before it.
 */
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

// Both kinds of slash separate components, and a drive prefix is dropped. Where nothing usable is
// left, the name becomes "download". A trailing "." is skipped, so "files/." gives "files", but
// ".." is not resolved, so "a/.." does not give "a". The NUL has to be joined in as a QChar,
// because a plain literal would end at it.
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

// Limits are in UTF-8 bytes, whereas QString::size() counts UTF-16 units: the euro sign is one
// unit but three bytes.
std::size_t bytes(const QString& name) {
    return static_cast<std::size_t>(name.toUtf8().size());
}

// The limit is 240 bytes, and a four-byte extension leaves 236 for the stem. A character that does
// not fit whole is dropped: 78 euro signs make 234 bytes, and a 79th would bring the name to 241.
// With a leading "a", 58 faces give 1 + 232 + 4 = 237, and one more would again reach 241.
TEST(FittingFileName, LongNamesAreCutBetweenCharactersKeepingTheirExtension) {
    const QString e_acute = QStringLiteral("\u00e9");       // 2 bytes
    const QString euro = QStringLiteral("\u20ac");          // 3 bytes
    const QString face = QString::fromUcs4(U"\U0001F600");  // 4 bytes, two UTF-16 units
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {QString(236, 'a') + ".pdf", QString(236, 'a') + ".pdf"},  // 240 bytes: untouched
        {QString(237, 'a') + ".pdf", QString(236, 'a') + ".pdf"},
        {QString(246, 'a') + ".pdf", QString(236, 'a') + ".pdf"},  // 250 bytes
        {QString(300, 'a'), QString(240, 'a')},
        {e_acute.repeated(124) + ".pdf", e_acute.repeated(118) + ".pdf"},  // 252 bytes
        {euro.repeated(84) + ".txt", euro.repeated(78) + ".txt"},
        {face.repeated(70) + ".txt", face.repeated(59) + ".txt"},
        {"a" + face.repeated(70) + ".txt", "a" + face.repeated(58) + ".txt"},
        {"notes." + QString(300, 'x'), "notes." + QString(234, 'x')},  // no room for such an "extension"
        {"." + QString(300, 'p'), "." + QString(239, 'p')},
        {"%1 %2" + QString(300, 'a') + ".pdf", "%1 %2" + QString(231, 'a') + ".pdf"},
    };
    for (const auto& test : cases) {
        const QString fitted = downloads::fitting_file_name(test.name);
        EXPECT_EQ(fitted, test.expected) << test.name.toStdString();
        EXPECT_LE(bytes(fitted), downloads::longest_file_name_bytes);
        EXPECT_FALSE(fitted.back().isHighSurrogate());
    }
    // A suggested name is fitted as it is made safe.
    EXPECT_EQ(downloads::safe_file_name("dir/" + QString(246, 'a') + ".pdf"), QString(236, 'a') + ".pdf");
}

class FreeNames : public TemporaryFolder {
protected:
    // One byte is written, so a touched file can be told from the empty ones create_unique_file
    // makes.
    void touch(const std::string& name) const { write_file(root_ / name, "x"); }
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    }
    // Only asks for a name and holds nothing, so asking twice gives the same answer until the
    // folder changes.
    std::string free_name(const QString& name) const {
        const auto path = downloads::unique_download_name(root_, name);
        return path ? path->filename().string() : "<none>";
    }
};

TEST_F(FreeNames, CountsUpPastEverythingThatTakesAName) {
    EXPECT_EQ(free_name("report.pdf"), "report.pdf");
    touch("report (1).pdf");
    // The plain name is tried first, so a file called "(1)" does not matter while "report.pdf"
    // itself is free.
    EXPECT_EQ(free_name("report.pdf"), "report.pdf");
    touch("report.pdf");
    EXPECT_EQ(free_name("report.pdf"), "report (2).pdf");
    EXPECT_EQ(downloads::unique_download_name(root_, "../../etc/report.pdf"), root_ / "report (2).pdf");

    // A link that points nowhere and the engine's unfinished file take a name.
    fs::create_symlink(root_ / "nowhere", root_ / "notes.txt");
    touch("notes (1).txt.download");
    // The dangling link takes the plain name and the ".download" file takes number 1, which leaves
    // 2.
    EXPECT_EQ(free_name("notes.txt"), "notes (2).txt");

    touch("archive.tar.gz");
    touch(".profile");
    touch("notes.");
    touch("README");
    // The number goes before the last dot, so only ".gz" counts as the extension. A leading dot
    // starts no extension, and a trailing dot is kept as one of its own.
    EXPECT_EQ(free_name("archive.tar.gz"), "archive.tar (1).gz");
    EXPECT_EQ(free_name(".profile"), ".profile (1)");
    EXPECT_EQ(free_name("notes."), "notes (1).");
    EXPECT_EQ(free_name("README"), "README (1)");
}

// Inserting the number with QString::arg() on a pattern that already contains the name would
// replace the name's own "%1".
TEST_F(FreeNames, NamesAreNumberedAsTheyAre) {
    for (const QString name : {"notes %1 %2.pdf", "%1.txt", "50% off %2%3", "%L1 (%2)."}) {
        touch(name.toStdString());
        // The test is "> 0" because a dot at index 0 belongs to the stem, and -1 means there is no
        // dot. "50% off %2%3" therefore gets its number at the very end.
        const QString dot = name.lastIndexOf('.') > 0 ? name.mid(name.lastIndexOf('.')) : QString();
        const QString stem = name.left(name.size() - dot.size());
        EXPECT_EQ(free_name(name), (stem + " (1)" + dot).toStdString());
    }
    EXPECT_EQ(free_name("notes %1 %2.pdf"), "notes %1 %2 (1).pdf");
}

TEST_F(FreeNames, TheLongestNameStillFitsWithItsNumberAndTheEnginesFile) {
    // Every variant of a fitted name, and the engine's file beside it, can be
    // made on the file system.
    const QString euro = QStringLiteral("\u20ac");
    for (const QString& suggested : {QString(250, 'n') + ".pdf", euro.repeated(84) + ".txt", QString(400, 'm')}) {
        const QString fitted = downloads::safe_file_name(suggested);
        touch(downloads::file_name_path(fitted).string());
        const qsizetype dot = fitted.lastIndexOf('.') > 0 ? fitted.lastIndexOf('.') : fitted.size();
        const fs::path last = downloads::file_name_path(fitted.left(dot) + " (999)" + fitted.mid(dot));
        // At the full 240 bytes, " (999)" adds 6 and ".download" adds 9, which makes 255, the
        // usual limit for one name on Linux file systems.
        touch(last.string() + ".download");
        touch("." + last.string() + ".XXXXXX");
        EXPECT_TRUE(fs::exists(root_ / (last.string() + ".download"))) << suggested.toStdString();
        // The uncut suggestion is passed here, so the lookup must fit it first to notice that the
        // fitted name is taken.
        EXPECT_EQ(downloads::unique_download_name(root_, suggested)->filename().string(),
                  downloads::file_name_path(fitted.left(dot) + " (1)" + fitted.mid(dot)).string());
    }
}

TEST_F(FreeNames, AReservedNameAndItsEngineFileAreNeverShared) {
    // Either order: "memo.txt.download" is the engine's file of "memo.txt".
    {
        downloads::Downloads state;
        EXPECT_EQ(state.reserve_name(root_, "memo.txt.download")->filename(), "memo.txt.download");
        EXPECT_EQ(state.reserve_name(root_, "memo.txt")->filename(), "memo (1).txt");
    }
    {
        // A new state starts without reservations, so the names handed out in the block above do
        // not count here.
        downloads::Downloads state;
        EXPECT_EQ(state.reserve_name(root_, "memo.txt")->filename(), "memo.txt");
        EXPECT_EQ(state.reserve_name(root_, "memo.txt.download")->filename(), "memo.txt (1).download");
        // This would be the engine's file of "memo.txt.download", a name that was refused just
        // above, so nothing stands in its way.
        EXPECT_EQ(state.reserve_name(root_, "memo.txt.download.download")->filename(), "memo.txt.download.download");
    }
}

TEST_F(FreeNames, AWritableNameIsReservedWithNothingLeftOnDisk) {
    downloads::Downloads state;
    const auto first = downloads::reserve_writable_name(state, root_, "a.pdf");
    const auto second = downloads::reserve_writable_name(state, root_, "a.pdf");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(*first, root_ / "a.pdf");
    EXPECT_EQ(*second, root_ / "a (1).pdf");
    // The folder is empty, so it was the reservation in state that pushed the second call on to "a
    // (1).pdf".
    EXPECT_TRUE(names_in(root_).empty());
    EXPECT_EQ(state.reserved_count(), 2u);

    // A folder that cannot take a file: the system's text, nothing reserved.
    touch("plain file");
    const auto under_a_file = downloads::reserve_writable_name(state, root_ / "plain file" / "sub", "b.pdf");
    EXPECT_EQ(under_a_file.error(), "Not a directory (os error 20)");
    EXPECT_EQ(downloads::reserve_writable_name(state, root_ / "missing", "b.pdf").error(),
              "No such file or directory (os error 2)");
    // Still the two from above: a failed call must give its reservation back, or the name would
    // stay taken in this state.
    EXPECT_EQ(state.reserved_count(), 2u);
}

TEST_F(FreeNames, AReservedNameIsPassedOverUntilReleased) {
    downloads::Downloads state;
    const auto first = state.reserve_name(root_, "a.pdf");
    const auto second = state.reserve_name(root_, "a.pdf");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename(), "a.pdf");
    EXPECT_EQ(second->filename(), "a (1).pdf");
    state.release_name(*first);
    // The released name comes first again, although "a (1).pdf" is still held.
    EXPECT_EQ(state.reserve_name(root_, "a.pdf"), first);
    EXPECT_EQ(state.reserved_count(), 2u);
}

TEST_F(FreeNames, WhenEveryVariantIsTakenThereIsNoName) {
    touch("full.txt");
    // Together with the plain name this fills 1000 names. 999 is the last number tried.
    for (int k = 1; k <= 999; ++k) touch("full (" + std::to_string(k) + ").txt");
    EXPECT_EQ(free_name("full.txt"), "<none>");
    downloads::Downloads state;
    EXPECT_EQ(downloads::create_unique_file(state, root_, "full.txt").error(),
              "There is no free name for full.txt in that folder.");
    EXPECT_EQ(downloads::reserve_writable_name(state, root_, "full.txt").error(),
              "There is no free name for full.txt in that folder.");
    EXPECT_EQ(state.reserved_count(), 0u);
}

TEST_F(FreeNames, FilesAreCreatedExclusivelyAndNeverShared) {
    downloads::Downloads state;
    touch("b.txt");
    // Many callers at once: each gets a file of its own.
    std::vector<std::thread> callers;
    // Sized before the threads start, so that each can write to its own element without a lock and
    // no element moves.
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
    // A failed call leaves its path empty. One such failure would still give 16 distinct paths, so
    // the size check alone would miss it.
    EXPECT_FALSE(distinct.contains(fs::path()));
    // Once a file exists it takes the name by itself, and the reservation is no longer held.
    EXPECT_EQ(state.reserved_count(), 0u);
    for (const fs::path& path : made) EXPECT_EQ(fs::file_size(path), 0u);

    // A folder that is not there: the system's text.
    const auto missing = downloads::create_unique_file(state, root_ / "missing", "c.txt");
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
