#include "shell/launch_arguments.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

TEST(IsEmailFile, Extensions) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/m/a.eml", true}, {"/m/a.EML", true},   {"/m/a.Msg", true},      {"a.msg", true},   {"/m/dir.eml/", true},
        {"/m/.eml", false}, {"/m/a.emlx", false}, {"/m/a.eml.txt", false}, {"/m/a.", false},  {"/", false},
        {"/m/..", false},   {"", false},          {"/m/a.em", false},      {"/m/eml", false}, {"/m/a..eml", true},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(shell::is_email_file(path), expected) << path;
}

TEST(LaunchMailto, FirstArgumentStartingWithMailto) {
    const std::vector<std::pair<QByteArrayList, std::optional<QString>>> cases = {
        {{"a.pdf", "MAILTO:Ann@Example.com", "mailto:bob@example.com"}, QStringLiteral("MAILTO:Ann@Example.com")},
        {{"mailto", " mailto:x@example.com", "-mailto:x"}, std::nullopt},
        {{"mailto:"}, QStringLiteral("mailto:")},
        // A link is text: a byte that is not UTF-8 becomes U+FFFD.
        {{"mailto:ren\xe9@example.com"}, QStringLiteral("mailto:ren\ufffd@example.com")},
        {{}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(shell::launch_mailto(arguments), expected) << arguments.join(' ').toStdString();
    }
}

class LaunchFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/launch-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        for (const char* name : {"report.pdf", "notes:v2.pdf", "with space.txt", "message.eml"}) {
            std::ofstream(folder_ / name) << "x";
        }
        fs::create_directory(folder_ / "folder");
    }
    void TearDown() override { fs::remove_all(folder_); }

    QByteArray at(const std::string& name) const { return QByteArray::fromStdString((folder_ / name).string()); }

    fs::path folder_;
};

TEST_F(LaunchFiles, ArgumentsToPaths) {
    const fs::path elsewhere = "/nonexistent-cwd";
    const std::vector<std::pair<QByteArray, std::optional<fs::path>>> cases = {
        // Relative paths resolve against the launch's own working directory.
        {"report.pdf", folder_ / "report.pdf"},
        {"sub/missing.eml", folder_ / "sub/missing.eml"},
        {at("report.pdf"), folder_ / "report.pdf"},
        // An existing file wins over a URL of another scheme; a missing one does not.
        {"notes:v2.pdf", folder_ / "notes:v2.pdf"},
        {"notes:v3.pdf", std::nullopt},
        // file: URLs name local paths; other hosts are skipped.
        {"file://" + at("with%20space.txt"), folder_ / "with space.txt"},
        {"file://localhost" + at("report.pdf"), folder_ / "report.pdf"},
        {"file://server/share/report.pdf", std::nullopt},
        {"https://example.com/report.pdf", std::nullopt},
        {"mailto:ann@example.com", std::nullopt},
        {"MAILTO:ann@example.com", std::nullopt},
        {"-", std::nullopt},
        {"--new-window", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(shell::argument_path(argument, folder_), expected) << argument.toStdString();
    }
    EXPECT_EQ(shell::argument_path("report.pdf", elsewhere), elsewhere / "report.pdf");
}

// Linux file names are bytes: a Latin-1 name (E9 for "é"), a broken UTF-8
// sequence (C3 before "(") and a Latin-1 folder name reach the file system as
// the very bytes the launch gave, from a path or from a file: URL.
TEST_F(LaunchFiles, NamesThatAreNotUtf8StayTheirBytes) {
    const fs::path latin = folder_ / "caf\xe9.txt";
    const fs::path broken = folder_ / "bad\xc3(.txt";
    const fs::path latin_folder = folder_ / "dossier \xe9t\xe9";
    std::ofstream(latin) << "x";
    std::ofstream(broken) << "x";
    fs::create_directory(latin_folder);
    std::ofstream(latin_folder / "plain.txt") << "x";
    std::ofstream(latin_folder / "r\xe9ponse.eml") << "x";

    struct Case {
        QByteArray argument;
        fs::path working_directory;
        std::optional<fs::path> expected;
    };
    const std::vector<Case> cases = {
        {"caf\xe9.txt", folder_, latin},
        {at("caf\xe9.txt"), "/nonexistent-cwd", latin},
        {"bad\xc3(.txt", folder_, broken},
        {at("bad\xc3(.txt"), folder_, broken},
        // A working directory whose name is not UTF-8.
        {"plain.txt", latin_folder, latin_folder / "plain.txt"},
        {"r\xe9ponse.eml", latin_folder, latin_folder / "r\xe9ponse.eml"},
        // file: URLs: the percent-decoded bytes, also where they are no UTF-8;
        // a raw byte in the URL is the same byte.
        {"file://" + at("caf%E9.txt"), "/", latin},
        {"file://" + at("caf\xe9.txt"), "/", latin},
        {"FILE://localhost" + at("bad%c3(.txt"), "/", broken},
        {"file://" + at("dossier%20%E9t%E9/plain.txt"), "/", latin_folder / "plain.txt"},
        {"file://" + at("caf%C3%A9.txt"), "/", folder_ / "caf\xc3\xa9.txt"},
        // A file name ends at a NUL byte: a handed-over argument holding one
        // names no file.
        {QByteArray("caf\xe9.txt\0.pdf", 13), folder_, std::nullopt},
        {"file://" + at("caf%E9.txt%00.pdf"), "/", std::nullopt},
    };
    for (const auto& [argument, working_directory, expected] : cases) {
        EXPECT_EQ(shell::argument_path(argument, working_directory), expected) << argument.toStdString();
    }

    const auto files = shell::launch_files(
        {"caf\xe9.txt", "dossier \xe9t\xe9/r\xe9ponse.eml", "file://" + at("dossier%20%E9t%E9/r%E9ponse.eml"),
         "file://" + at("bad%C3(.txt"), "caf\xc3\xa9.txt"},
        folder_);
    EXPECT_EQ(files.email_files,
              (std::vector<fs::path>{latin_folder / "r\xe9ponse.eml", latin_folder / "r\xe9ponse.eml"}));
    EXPECT_EQ(files.attach_files, (std::vector<fs::path>{latin, broken}));
    const auto linked = shell::link_files({QUrl(QString::fromLatin1("file://" + at("caf%E9.txt")))});
    EXPECT_EQ(linked.attach_files, std::vector<fs::path>{latin});
}

TEST_F(LaunchFiles, SortsIntoEmailFilesAndRegularFilesToAttach) {
    const auto files =
        shell::launch_files({"--flag", "message.eml", "report.pdf", "folder", "missing.pdf", "gone.msg",
                             "mailto:ann@example.com", "report.pdf", "file://" + at("with%20space.txt"), "/dev/null"},
                            folder_);
    EXPECT_EQ(files.email_files, (std::vector<fs::path>{folder_ / "message.eml", folder_ / "gone.msg"}));
    EXPECT_EQ(files.attach_files,
              (std::vector<fs::path>{folder_ / "report.pdf", folder_ / "report.pdf", folder_ / "with space.txt"}));
}

TEST_F(LaunchFiles, LinksNameFilesOnlyThroughFileUrls) {
    const auto url = [this](const char* prefix, const std::string& name) {
        return QUrl(prefix + QString::fromStdString((folder_ / name).string()));
    };
    const auto files = shell::link_files({QUrl("mailto:ann@example.com"), url("file://", "message.eml"),
                                          url("file://", "report.pdf"), url("file://", "folder"),
                                          url("file://host", "report.pdf"), QUrl("https://example.com/a.pdf")});
    EXPECT_EQ(files.email_files, (std::vector<fs::path>{folder_ / "message.eml"}));
    EXPECT_EQ(files.attach_files, (std::vector<fs::path>{folder_ / "report.pdf"}));
}

}  // namespace
