// Whether the program runs as an AppImage, and how an update replaces it.

#include "update/appimage.h"
#include "testing/files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace update {
namespace {

namespace fs = std::filesystem;

// The bare names of the folder's direct entries, hidden ones included, without going into
// subfolders. A set has a fixed order, so the comparison does not depend on the order in which the
// file system lists them.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Folds a result into one string, the path on success and the error text on failure, so that a
// table row needs just one expected value for both outcomes.
std::string text_of(const Result<fs::path>& result) {
    return result ? result->string() : result.error();
}

// A small tree for each test: an AppImage holding "old", a folder standing in for its mount with
// the program inside, the same program name in a folder outside the mount, and a link to each of
// the AppImage and the mount.
class AppImageFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The temporary folder may itself be reached through a link. Resolving it first makes the
        // expected paths equal to the resolved ones that running_appimage reports.
        root_ = fs::canonical(folder_.path().toStdString());
        fs::create_directories(root_ / "mount/usr/bin");
        fs::create_directories(root_ / "elsewhere");
        write_file(root_ / "Zorvik.AppImage", "old");
        write_file(root_ / "mount/usr/bin/zorvik-mail", "program");
        write_file(root_ / "elsewhere/zorvik-mail", "program");
        fs::create_symlink(root_ / "Zorvik.AppImage", root_ / "link.AppImage");
        fs::create_symlink(root_ / "mount", root_ / "mount-link");
    }

    // Deletes the whole tree when the test ends, so root_ names something only while this member
    // lives.
    QTemporaryDir folder_;
    fs::path root_;
};

TEST_F(AppImageFolder, RunsAsAnAppImageOnlyFromInsideItsMount) {
    const std::string appimage = (root_ / "Zorvik.AppImage").string();
    const std::string mount = (root_ / "mount").string();
    const fs::path inside = root_ / "mount/usr/bin/zorvik-mail";
    const std::string not_one(not_an_appimage_text);
    // Each row gives the AppImage path, the mount folder and the program's own path. The rows that
    // fail differ from a working one in a single respect where possible. "mount/../mou" normalizes
    // to a sibling "mou", whose path is a textual prefix of ".../mount/usr/bin/zorvik-mail"
    // without being a parent of it, so comparing plain strings would wrongly accept it.
    const struct {
        const char* situation;
        ProcessFacts facts;
        std::string expected;
    } cases[] = {
        {"an AppImage", {appimage, mount, inside}, appimage},
        {"through links",
         {(root_ / "link.AppImage").string(), (root_ / "mount-link").string(),
          root_ / "mount-link/usr/bin/zorvik-mail"},
         appimage},
        {"no variables", {std::nullopt, std::nullopt, inside}, not_one},
        {"empty variables", {"", "", inside}, not_one},
        {"no mount folder", {appimage, std::nullopt, inside}, not_one},
        {"started by another AppImage", {appimage, mount, root_ / "elsewhere/zorvik-mail"}, not_one},
        {"the mount folder itself", {appimage, mount, root_ / "mount"}, not_one},
        {"a folder of a similar name", {appimage, mount + "/../mou", inside}, not_one},
        {"an AppImage that is a folder", {(root_ / "mount").string(), mount, inside}, not_one},
        {"an AppImage that is gone", {(root_ / "gone.AppImage").string(), mount, inside}, not_one},
        {"no program path", {appimage, mount, fs::path()}, not_one},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(running_appimage(c.facts)), c.expected) << c.situation;
    }
}

TEST_F(AppImageFolder, NeedsAWritableFolder) {
    if (::geteuid() == 0) GTEST_SKIP() << "every folder is writable for root";
    // Only the folder that holds the AppImage loses its write permission. The file itself stays
    // writable, which shows that the folder is what counts: a replacement creates and renames
    // entries there.
    fs::permissions(root_, fs::perms::owner_write, fs::perm_options::remove);
    const auto result = running_appimage(
        {(root_ / "Zorvik.AppImage").string(), (root_ / "mount").string(), root_ / "mount/usr/bin/zorvik-mail"});
    // Given back before the check, because the temporary folder cannot delete its entries without
    // write permission.
    fs::permissions(root_, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(text_of(result), "Zorvik Mail cannot update itself: its folder " + root_.string() + " is not writable.");
}

TEST(AppImageFormat, KnowsAnAppImageByItsMagic) {
    const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // The length is passed because the text ends in a zero byte. Read as a C string it would have
    // 7 bytes, and the marker after it would start at offset 7 instead of 8. The literal is split
    // after \x7f because the E of ELF would otherwise be read as another hex digit.
    const std::string elf(
        "\x7f"
        "ELF\x02\x01\x01\x00",
        8);
    EXPECT_TRUE(is_appimage(bytes(elf + std::string("AI\x02", 3) + "rest")));
    EXPECT_FALSE(is_appimage(bytes(elf + std::string("AI\x01", 3) + "rest")));  // type 1
    EXPECT_FALSE(is_appimage(bytes(elf + std::string("\0\0\0", 3) + "rest")));  // a plain ELF program
    // The right marker at offset 8 does not help when the file does not begin as an ELF program.
    EXPECT_FALSE(is_appimage(bytes(std::string("MZ\x90\x00\x03\x00\x00\x00", 8) + std::string("AI\x02", 3))));
    // Ten bytes, one short of the eleven that hold the header start and the full marker.
    EXPECT_FALSE(is_appimage(bytes(elf + "AI")));
    EXPECT_FALSE(is_appimage({}));
}

TEST_F(AppImageFolder, ReplacesTheFileWithANewOneOfTheSameMode) {
    const fs::path target = root_ / "Zorvik.AppImage";
    // An unusual mode, so that the new file can hardly have it by default: it must have been
    // copied from the old one.
    ASSERT_EQ(::chmod(target.c_str(), 0705), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    // A process that has the old file open keeps reading the old bytes.
    std::ifstream still_open(target, std::ios::binary);

    // Much longer than the old content and with a distinct tail, so a write that stops early or
    // loses its last bytes shows up in the comparison.
    const std::string update = std::string(300000, 'n') + "end";
    const Status replaced = replace_file(target, std::vector<std::uint8_t>(update.begin(), update.end()));
    EXPECT_TRUE(replaced.ok()) << replaced.error();

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // A different inode proves that a new file took the name, rather than the old one being
    // rewritten in place. The open stream keeps the old inode in use, so its number cannot be
    // given out again.
    EXPECT_NE(after.st_ino, before.st_ino);
    // The mask drops the file type bits, leaving the permission and special bits.
    EXPECT_EQ(after.st_mode & 07777, 0705u);
    EXPECT_EQ(read_file(target), update);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(still_open), std::istreambuf_iterator<char>()), "old");
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{"Zorvik.AppImage", "elsewhere", "link.AppImage", "mount", "mount-link"}));
}

TEST_F(AppImageFolder, AFailedReplacementLeavesNothingBehind) {
    // A target that cannot be renamed over: a folder with something in it.
    const fs::path target = root_ / "mount";
    // The folder beside the target is writable, so the new bytes can be written and only the final
    // step fails. That is why the text speaks of replacing here and of writing in the second half
    // of the test.
    const Status failure = replace_file(target, std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_FALSE(failure.ok());
    EXPECT_TRUE(failure.error().starts_with("Zorvik Mail could not replace " + target.string() + " with the update: "))
        << failure.error();
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{"Zorvik.AppImage", "elsewhere", "link.AppImage", "mount", "mount-link"}));
    EXPECT_TRUE(fs::is_directory(target));

    // A folder that does not exist: nothing can be written.
    const Status missing = replace_file(root_ / "gone/Zorvik.AppImage", std::vector<std::uint8_t>{1});
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("Zorvik Mail could not write the update beside ")) << missing.error();
}

// The program quits while the update is written: the writing gives up, the
// AppImage stays as it was and no update file remains. Update files that an
// earlier run left when it ended mid-write go before the next install writes
// its own; other files that merely look alike stay.
TEST_F(AppImageFolder, AnUpdateFileNeverStaysBehind) {
    const fs::path target = root_ / "Zorvik.AppImage";
    const std::vector<std::uint8_t> update(std::size_t{24} << 20, 'n');
    int asked = 0;
    // The callback answers false on its first and second call and true on the third. The 24 MiB
    // make sure that there is still something left to write by then.
    const Status stopped = replace_file(target, update, [&asked] { return ++asked > 2; });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), install_stopped_text);
    EXPECT_EQ(asked, 3);  // two parts were written before the program quit
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{"Zorvik.AppImage", "elsewhere", "link.AppImage", "mount", "mount-link"}));

    // The first two names carry this AppImage's prefix and a six-character ending, and are
    // removed. The third has the prefix but a longer ending, and the fourth has another AppImage's
    // name, so both must survive.
    write_file(root_ / ".Zorvik.AppImage.update-a1B2c3", std::string(1000, 'x'));
    write_file(root_ / ".Zorvik.AppImage.update-Q9z8Y7", "x");
    write_file(root_ / ".Zorvik.AppImage.update-long-name", "mine");
    write_file(root_ / ".Other.AppImage.update-a1B2c3", "not ours");
    const Status replaced = replace_file(target, std::vector<std::uint8_t>{'n', 'e', 'w'});
    EXPECT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(names_in(root_),
              (std::set<std::string>{".Other.AppImage.update-a1B2c3", ".Zorvik.AppImage.update-long-name",
                                     "Zorvik.AppImage", "elsewhere", "link.AppImage", "mount", "mount-link"}));
}

}  // namespace
}  // namespace update
