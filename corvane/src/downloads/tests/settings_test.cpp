/*
 * Checks loading and saving of the download folder setting, the default folder and the private
 * work folder. The fixture only names a configuration and a cache folder under root_; the
 * functions under test, or write_settings, create them. Saved text is compared byte for byte, and
 * failed saves by their exact message. Two tests change environment variables of the whole process
 * and put them back at their end, since other tests may share the process.
 */
#include "downloads/settings.h"

#include "downloads/tests/temporary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class Settings : public TemporaryFolder {
protected:
    void SetUp() override {
        TemporaryFolder::SetUp();
        folders_.config = QString::fromStdString((root_ / "config" / "io.zorvik.mail").string());
        folders_.cache = QString::fromStdString((root_ / "cache" / "io.zorvik.mail").string());
    }
    fs::path settings_file() const { return root_ / "config" / "io.zorvik.mail" / "downloads.json"; }
    void write_settings(const std::string& bytes) const {
        fs::create_directories(settings_file().parent_path());
        write_file(settings_file(), bytes);
    }
    std::string read_settings() const { return read_file(settings_file()); }

    framework::ResolvedFolders folders_;
};

TEST_F(Settings, ReadsOnlyAStringNamingAnExistingFolder) {
    EXPECT_EQ(downloads::load_settings(folders_), std::nullopt);  // no file
    const fs::path folder = root_ / "Mail files";
    fs::create_directories(folder);
    std::ofstream(root_ / "a-file") << "x";
    fs::create_directory_symlink(folder, root_ / "link to folder");
    // The path goes into the JSON unescaped, which works because it holds no quote or backslash.
    const std::string quoted = "\"" + folder.string() + "\"";
    // Nothing is loaded for a null, empty or numeric value, a key in other case, a path that is no
    // folder, or text that is not exactly one JSON object in valid UTF-8, such as one with a byte
    // order mark or a second object after it. A link to a folder counts as a folder and is given
    // back under the link's own path.
    const struct {
        std::string bytes;
        std::optional<fs::path> expected;
    } cases[] = {
        {"{\"folder\":" + quoted + "}", folder},
        {" \r\n\t{ \"other\": 1,\n \"folder\" : " + quoted + " }\n ", folder},
        {"{\"folder\":\"" + (root_ / "link to folder").string() + "\"}", root_ / "link to folder"},
        {"{\"folder\":null}", std::nullopt},
        {"{\"folder\":\"\"}", std::nullopt},
        {"{\"folder\":5}", std::nullopt},
        {"{\"Folder\":" + quoted + "}", std::nullopt},
        {"{\"folder\":\"" + (root_ / "missing").string() + "\"}", std::nullopt},
        {"{\"folder\":\"" + (root_ / "a-file").string() + "\"}", std::nullopt},
        {"[" + quoted + "]", std::nullopt},
        {"", std::nullopt},
        {"\xEF\xBB\xBF{\"folder\":" + quoted + "}", std::nullopt},
        {"{\"folder\":" + quoted + "} {}", std::nullopt},
        {"{\"folder\":" + quoted + "}x", std::nullopt},
        {"{\"folder\":\"\xFF\"}", std::nullopt},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.bytes);
        write_settings(test.bytes);
        EXPECT_EQ(downloads::load_settings(folders_), test.expected);
    }
    EXPECT_EQ(downloads::load_settings(framework::ResolvedFolders{}), std::nullopt);
}

TEST_F(Settings, WritesTheExactBytesAndCreatesTheFolder) {
    EXPECT_EQ(downloads::settings_bytes(fs::path("D:\\Mail files")), R"({"folder":"D:\\Mail files"})");
    // Only the quotes are escaped; the Ü stays as its two UTF-8 bytes, C3 9C.
    EXPECT_EQ(downloads::settings_bytes(fs::path("/home/ann/Post \"neu\"/Ü")),
              "{\"folder\":\"/home/ann/Post \\\"neu\\\"/\xC3\x9C\"}");
    EXPECT_EQ(downloads::settings_bytes(fs::path("/x/\xFF")), "{\"folder\":\"/x/\xEF\xBF\xBD\"}");
    EXPECT_EQ(downloads::settings_bytes(std::nullopt), R"({"folder":null})");

    // The path is written as given, though load_settings gives nothing for a folder that does not
    // exist.
    ASSERT_TRUE(downloads::save_settings(folders_, fs::path("relative/folder")).ok());
    EXPECT_EQ(read_settings(), R"({"folder":"relative/folder"})");
    ASSERT_TRUE(downloads::save_settings(folders_, std::nullopt).ok());
    EXPECT_EQ(read_settings(), R"({"folder":null})");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(settings_file().parent_path()), fs::directory_iterator()), 1);

    const auto no_folder = downloads::save_settings(framework::ResolvedFolders{}, std::nullopt);
    EXPECT_EQ(no_folder.error(), "no settings folder");
}

TEST_F(Settings, AReadOnlyFileOrFolderIsRefusedAndKeepsItsContent) {
    write_settings(R"({"folder":null})");
    ::chmod(settings_file().c_str(), 0444);
    // Only the file is read-only; its folder still allows a rename over it, which needs no write
    // permission on the file itself. The refusal therefore has to come from the file's own mode.
    const auto refused = downloads::save_settings(folders_, fs::path("/elsewhere"));
    EXPECT_EQ(refused.error(), "Permission denied (os error 13)");
    EXPECT_EQ(read_settings(), R"({"folder":null})");

    // A configuration folder that cannot be created (its parent is a file).
    std::ofstream(root_ / "plain") << "x";
    framework::ResolvedFolders blocked;
    blocked.config = QString::fromStdString((root_ / "plain" / "io.zorvik.mail").string());
    EXPECT_EQ(downloads::save_settings(blocked, std::nullopt).error(), "Not a directory (os error 20)");
}

TEST_F(Settings, TheDefaultFolderFollowsHomeThenUserProfile) {
    const QByteArray home = qgetenv("HOME");
    const QByteArray profile = qgetenv("USERPROFILE");
    // qgetenv gives an empty value both for an unset and for an empty variable, so whether it was
    // set is kept apart.
    const bool had_profile = qEnvironmentVariableIsSet("USERPROFILE");
    qputenv("HOME", "/home/ann");
    qputenv("USERPROFILE", "/profiles/ann");
    EXPECT_EQ(downloads::default_download_folder(), fs::path("/home/ann/Downloads"));
    qputenv("HOME", "");
    // An empty HOME still counts as set: the result is the relative "Downloads", and USERPROFILE
    // is not consulted until HOME is unset.
    EXPECT_EQ(downloads::default_download_folder(), fs::path("Downloads"));
    qunsetenv("HOME");
    EXPECT_EQ(downloads::default_download_folder(), fs::path("/profiles/ann/Downloads"));
    qunsetenv("USERPROFILE");
    EXPECT_EQ(downloads::default_download_folder(), fs::path("Downloads"));
    qputenv("HOME", home);
    if (had_profile) qputenv("USERPROFILE", profile);
}

TEST_F(Settings, TheWorkFolderIsPrivateAndAForeignFallbackIsRefused) {
    const auto made = downloads::prepare_work_folder(folders_);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, root_ / "cache" / "io.zorvik.mail" / "downloading");
    // The mask leaves the nine permission bits, so this asks for exactly 0700.
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
    // A folder of ours left open to others is closed.
    fs::permissions(*made, fs::perms::all);
    EXPECT_EQ(downloads::prepare_work_folder(folders_), made);
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);

    // Without a cache folder: the per-user folder in the temporary folder.
    const QByteArray old_tmpdir = qgetenv("TMPDIR");
    // Keeps the fallback inside root_, away from the real temporary folder.
    qputenv("TMPDIR", QByteArray::fromStdString(root_.string()));
    const fs::path parent = root_ / ("zorvik-mail-" + std::to_string(::geteuid()));
    const auto fallback = downloads::prepare_work_folder(framework::ResolvedFolders{});
    EXPECT_EQ(fallback, parent / "downloading");
    // Someone's link (or an open folder) in its place is refused.
    fs::remove_all(parent);
    fs::create_directory(root_ / "theirs");
    fs::create_directory_symlink(root_ / "theirs", parent);
    // Refused although the link leads to a folder of the same user.
    EXPECT_EQ(downloads::prepare_work_folder(framework::ResolvedFolders{}), std::nullopt);
    fs::remove(parent);
    fs::create_directory(parent);
    // Set separately because the umask cuts the mode that create_directory gives.
    fs::permissions(parent, fs::perms::all);
    // Unlike the work folder above, an open parent is not closed but refused, and nothing is made
    // in it.
    EXPECT_EQ(downloads::prepare_work_folder(framework::ResolvedFolders{}), std::nullopt);
    EXPECT_FALSE(fs::exists(parent / "downloading"));
    qputenv("TMPDIR", old_tmpdir);
}

}  // namespace
