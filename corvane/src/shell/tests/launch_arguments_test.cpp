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
    const std::vector<std::pair<QStringList, std::optional<QString>>> cases = {
        {{"a.pdf", "MAILTO:Ann@Example.com", "mailto:bob@example.com"}, QStringLiteral("MAILTO:Ann@Example.com")},
        {{"mailto", " mailto:x@example.com", "-mailto:x"}, std::nullopt},
        {{"mailto:"}, QStringLiteral("mailto:")},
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

    QString at(const std::string& name) const { return QString::fromStdString((folder_ / name).string()); }

    fs::path folder_;
};

TEST_F(LaunchFiles, ArgumentsToPaths) {
    const fs::path elsewhere = "/nonexistent-cwd";
    const std::vector<std::pair<QString, std::optional<fs::path>>> cases = {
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
    const auto files = shell::link_files({QUrl("mailto:ann@example.com"), QUrl("file://" + at("message.eml")),
                                          QUrl("file://" + at("report.pdf")), QUrl("file://" + at("folder")),
                                          QUrl("file://host" + at("report.pdf")), QUrl("https://example.com/a.pdf")});
    EXPECT_EQ(files.email_files, (std::vector<fs::path>{folder_ / "message.eml"}));
    EXPECT_EQ(files.attach_files, (std::vector<fs::path>{folder_ / "report.pdf"}));
}

}  // namespace
