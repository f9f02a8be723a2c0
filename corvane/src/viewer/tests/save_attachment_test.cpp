/*
 * Checks saving an attachment from the email store to disk, either into a given download folder or
 * to a path chosen through a dialog callback. The fixture stores one email with awkward attachment
 * names, and its save() turns the callback-based call into a plain return value. An outcome is a
 * JSON reply, a cancellation or an error. The tests compare it with what is on disk, with the
 * record of saved downloads and with the names proposed to the dialog.
 */
#include "viewer/save_attachment.h"

#include "downloads/download_state.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;

message::Bytes bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists. The empty attachment's test therefore also lists the folder.
std::string contents_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// An outcome has three states: an error, an ok result holding the reply, and an ok result holding
// nothing, which means the dialog was cancelled. The inner value may be looked at only after ok().
bool is_saved(const viewer::SaveOutcome& outcome) {
    return outcome.ok() && outcome->has_value();
}

bool is_cancelled(const viewer::SaveOutcome& outcome) {
    return outcome.ok() && !outcome->has_value();
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

class SaveAttachment : public ::testing::Test {
protected:
    void SetUp() override {
        // The download folder sits inside the temporary one, so a test can look in the parent for
        // files that landed outside.
        folder_ = fs::path(temporary_.path().toStdString()) / "Downloads";
        fs::create_directory(folder_);
        message::OpenedEmail email;
        for (const auto& [name, content] : attachments_) {
            email.view.attachments.push_back({name, content.size(), "application/octet-stream"});
            email.files.push_back(bytes_of(content));
        }
        emails_.store("email-1", std::move(email));
    }

    // Saves and waits for the outcome; the dialog, when asked, answers `choice`.
    viewer::SaveOutcome save(std::uint64_t index, std::optional<fs::path> download_folder,
                             std::optional<fs::path> choice = std::nullopt, std::string label = "email-1") {
        // The future's get() blocks until the outcome is reported, which also keeps the locals
        // captured by reference alive until then. If the outcome were never reported, the test
        // would hang here.
        std::promise<viewer::SaveOutcome> outcome;
        // Answers at once instead of showing a dialog. Each proposed name is recorded, so an empty
        // suggestions_ proves that the dialog was not asked.
        const viewer::AskSavePath ask = [&](const QString& suggested, auto chosen) {
            suggestions_.push_back(suggested);
            chosen(choice);
        };
        // Leaving out download_folder is what makes the call ask for a path.
        viewer::save_attachment(emails_, downloads_, {label, index, download_folder}, ask,
                                [&](viewer::SaveOutcome result) { outcome.set_value(std::move(result)); });
        return outcome.get_future().get();
    }

    // A cancelled or failed save gives an empty object, so its fields read as empty strings and a
    // comparison fails without dereferencing a missing reply.
    static QJsonObject reply_of(const viewer::SaveOutcome& outcome) {
        return QJsonDocument::fromJson(is_saved(outcome) ? **outcome : QByteArray()).object();
    }

    // Tests address these by position: 1 climbs out of the folder, 2 is a Windows path, 3 is the
    // parent folder's name and 4 has no content. Reordering them changes what the tests save.
    const std::vector<std::pair<std::string, std::string>> attachments_{
        {"a.pdf", "first pdf"}, {"../../x", "up"}, {"C:\\d\\x.pdf", "drive"}, {"..", "dots"}, {"empty.txt", ""}};
    QTemporaryDir temporary_;
    fs::path folder_;
    viewer::Emails emails_;
    std::shared_ptr<downloads::Downloads> downloads_ = std::make_shared<downloads::Downloads>();
    std::vector<QString> suggestions_;
};

TEST_F(SaveAttachment, SavesIntoTheDownloadFolderUnderAFreeName) {
    // Occupying the name first forces a numbered one. The number goes before the extension, so
    // a.pdf becomes a (1).pdf.
    std::ofstream(folder_ / "a.pdf") << "already there";
    const viewer::SaveOutcome outcome = save(0, folder_);
    ASSERT_TRUE(is_saved(outcome)) << outcome.error().toStdString();
    const std::string path = (folder_ / "a (1).pdf").string();
    EXPECT_EQ(**outcome, QByteArray(R"({"name":"a (1).pdf","path":")" + QByteArray::fromStdString(path) +
                                    R"(","folder":")" + QByteArray::fromStdString(folder_.string()) + "\"}"));
    EXPECT_EQ(contents_of(path), "first pdf");
    EXPECT_EQ(contents_of(folder_ / "a.pdf"), "already there");
    // The record is asked for the canonical path, with symbolic links resolved, because the
    // temporary folder may be reached through one.
    EXPECT_TRUE(downloads_->was_saved(fs::canonical(path)));
    EXPECT_TRUE(suggestions_.empty());  // no dialog

    // Saving it again takes the next free name.
    EXPECT_EQ(reply_of(save(0, folder_))["name"].toString(), "a (2).pdf");
}

TEST_F(SaveAttachment, NamesStayInsideTheFolder) {
    // Slashes and backslashes both count as separators and the last part is kept: ../../x gives x,
    // and C:\d\x.pdf gives x.pdf. The name .. leaves nothing usable, so download takes its place.
    const struct {
        std::uint64_t index;
        const char* name;
        const char* content;
    } cases[] = {{1, "x", "up"}, {2, "x.pdf", "drive"}, {3, "download", "dots"}, {4, "empty.txt", ""}};
    for (const auto& c : cases) {
        const viewer::SaveOutcome outcome = save(c.index, folder_);
        ASSERT_TRUE(is_saved(outcome)) << c.name;
        EXPECT_EQ(reply_of(outcome)["name"].toString(), c.name);
        EXPECT_EQ(reply_of(outcome)["folder"].toString(), QString::fromStdString(folder_.string()));
        EXPECT_EQ(contents_of(folder_ / c.name), c.content);
    }
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"download", "empty.txt", "x", "x.pdf"}));
    EXPECT_EQ(names_in(folder_.parent_path()), std::vector<std::string>{"Downloads"});
}

TEST_F(SaveAttachment, NamesTooLongForTheFileSystemAreShortenedKeepingTheirExtension) {
    const std::string long_ascii = std::string(300, 'a') + ".pdf";
    std::string long_utf8;
    // This character takes two bytes in UTF-8, so 130 of them make 260 bytes, over the 255 that
    // common Linux file systems allow for a name.
    for (int k = 0; k < 130; ++k) long_utf8 += "\u00e9";
    message::OpenedEmail email;
    for (const std::string& name : {long_ascii, long_utf8 + ".txt"}) {
        email.view.attachments.push_back({name, 4, "application/octet-stream"});
        email.files.push_back(bytes_of("long"));
    }
    emails_.store("email-3", std::move(email));

    // Into the folder, also numbered, and with the temporary file beside it.
    const std::string stem(236, 'a');
    // The stem is cut from 300 to 236 bytes. With .pdf the name has 240 bytes and with the number
    // 244, which leaves some room below 255.
    EXPECT_EQ(reply_of(save(0, folder_, std::nullopt, "email-3"))["name"].toString().toStdString(), stem + ".pdf");
    EXPECT_EQ(reply_of(save(0, folder_, std::nullopt, "email-3"))["name"].toString().toStdString(), stem + " (1).pdf");
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{stem + " (1).pdf", stem + ".pdf"}));
    EXPECT_EQ(contents_of(folder_ / (stem + " (1).pdf")), "long");

    // The dialog proposes the shortened name, cut between characters.
    EXPECT_TRUE(is_cancelled(save(1, std::nullopt, std::nullopt, "email-3")));
    ASSERT_EQ(suggestions_.size(), 1u);
    // 236 bytes hold exactly 118 of the two-byte characters, so the expected cut does not split
    // one.
    EXPECT_EQ(suggestions_.front().toStdString(), long_utf8.substr(0, 236) + ".txt");
}

TEST_F(SaveAttachment, RefusesWhatIsNotThere) {
    // The fixture's email has attachments 0 to 4, so 5 is the first index past the end. No email-2
    // is stored in this test.
    const struct {
        std::string label;
        std::uint64_t index;
        const char* failure;
    } cases[] = {{"email-1", 5, "no attachment"}, {"email-2", 0, "no email"}};
    for (const auto& c : cases) {
        const viewer::SaveOutcome outcome = save(c.index, folder_, std::nullopt, c.label);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.failure);
    }
    EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(SaveAttachment, TheDialogPicksThePlaceOrCancels) {
    // Cancelled: nothing written, nothing remembered.
    EXPECT_TRUE(is_cancelled(save(2, std::nullopt)));
    EXPECT_EQ(suggestions_, std::vector<QString>{"x.pdf"});  // the bare name is proposed
    EXPECT_TRUE(names_in(folder_).empty());

    // A chosen file that exists is replaced, whatever it is called.
    const fs::path chosen = folder_ / "kept name.bin";
    std::ofstream(chosen) << "older and longer content";
    // The mode is set explicitly because the default depends on the umask. The check after the
    // save shows that the replaced file's permissions are kept.
    fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const viewer::SaveOutcome outcome = save(0, std::nullopt, chosen);
    ASSERT_TRUE(is_saved(outcome)) << outcome.error().toStdString();
    EXPECT_EQ(reply_of(outcome)["path"].toString(), QString::fromStdString(chosen.string()));
    EXPECT_EQ(reply_of(outcome)["name"].toString(), "kept name.bin");
    // The new content is shorter than the old, so overwriting without truncating would leave a
    // tail and fail here.
    EXPECT_EQ(contents_of(chosen), "first pdf");
    EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(downloads_->was_saved(fs::canonical(chosen)));
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kept name.bin"});
}

TEST_F(SaveAttachment, AFailedWriteLeavesNothingBehind) {
    // A folder where nothing can be created, even by root.
    const viewer::SaveOutcome refused = save(0, fs::path("/proc/self"));
    EXPECT_FALSE(refused.ok());
    // Only the form of the message is checked here, not which system error was given.
    EXPECT_TRUE(refused.error().contains("(os error ")) << refused.error().toStdString();

    // A write that fails part of the way (the file size limit, which binds
    // root too): neither the free name nor a temporary file stays, and a file
    // chosen for replacing keeps its content.
    message::OpenedEmail large;
    // One MiB is far above the 4096-byte limit set below, so the write begins normally and fails
    // only when the file reaches the limit.
    large.view.attachments.push_back({"large.bin", 1 << 20, "application/octet-stream"});
    large.files.push_back(message::Bytes(1 << 20, 'L'));
    emails_.store("email-2", std::move(large));
    const fs::path chosen = folder_ / "chosen.bin";
    std::ofstream(chosen) << "keep me";

    // Passing the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored the write fails with EFBIG instead, error 27 on Linux.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process can raise the
    // soft one again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so both saves run first and the old limit is restored
    // before the checks, which may write output of their own.
    const viewer::SaveOutcome into_folder = save(0, folder_, std::nullopt, "email-2");
    const viewer::SaveOutcome replacing = save(0, std::nullopt, chosen, "email-2");
    ::setrlimit(RLIMIT_FSIZE, &previous);

    EXPECT_FALSE(into_folder.ok());
    EXPECT_FALSE(replacing.ok());
    EXPECT_TRUE(replacing.error().contains("(os error 27)")) << replacing.error().toStdString();
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"chosen.bin"});
    EXPECT_EQ(contents_of(chosen), "keep me");
    // The file exists, but with its old content, so the failed save must not have recorded it as a
    // download.
    EXPECT_FALSE(downloads_->was_saved(fs::canonical(chosen)));
}

}  // namespace
