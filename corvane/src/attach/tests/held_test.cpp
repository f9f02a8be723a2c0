/*
 * Checks the holding and reading of attachment files, with real files in a scratch folder and
 * through the JSON the page receives. A case hands paths over with hold_files, lists them, then
 * reads them with mail_read_file, which also takes the entry out. Tokens start at f1 and follow
 * the order of holding, so the cases write them out literally; the fixture gives each case a fresh
 * Held. The reading rules and display names are also checked directly, without a Held.
 */
#include "attach/held.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class HeldFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/attach-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Lengthens an empty file to the given size; the added part reads as zero bytes, so a 25 MiB
    // file needs no buffer of that size here.
    fs::path sized(const std::string& name, std::uintmax_t size) {
        const auto path = write(name, "");
        fs::resize_file(path, size);
        return path;
    }

    fs::path folder_;
    attach::Held held_;
};

TEST_F(HeldFiles, TokensCountUpAcrossBatchesAndAreListedOnceInTextOrder) {
    std::vector<fs::path> twelve;
    for (int index = 1; index <= 12; ++index) twelve.push_back("/docs/file" + std::to_string(index));
    attach::hold_files(held_, twelve);

    const auto listed = held_.take_unoffered();
    std::vector<std::string> tokens;
    for (const auto& file : listed) tokens.push_back(file.token);
    // f1 is followed by f10, f11 and f12 before f2. Index 1 is therefore the tenth path, and its
    // name shows that sorting keeps name and token together.
    EXPECT_EQ(tokens,
              (std::vector<std::string>{"f1", "f10", "f11", "f12", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"}));
    EXPECT_EQ(listed[1].name, "file10");

    // The twelve entries are still held, but the first take marked them as offered.
    EXPECT_EQ(attach::mail_take_files(held_), "[]");
    // The same path twice gets two tokens; earlier files are not listed again.
    attach::hold_files(held_, {"/docs/a \"b\".pdf", "/docs/a \"b\".pdf"});
    EXPECT_EQ(attach::mail_take_files(held_),
              R"([{"token":"f13","name":"a \"b\".pdf"},{"token":"f14","name":"a \"b\".pdf"}])");
}

TEST_F(HeldFiles, ReadingTakesTheEntryOutWhateverHappensNext) {
    const auto empty = write("empty.txt", "");
    const auto note = write("note.txt", "hello");
    // Holding needs no file on disk: gone.txt gets f3 like the others, and its absence shows only
    // when it is read.
    attach::hold_files(held_, {empty, note, folder_ / "gone.txt"});

    // A token never listed can still be fetched.
    const auto first = attach::mail_read_file(held_, "f2");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, QByteArray("hello"));
    const auto again = attach::mail_read_file(held_, "f2");
    EXPECT_EQ(again.error(), "That file is no longer waiting to be attached.");

    const auto nothing = attach::mail_read_file(held_, "f1");
    ASSERT_TRUE(nothing.ok()) << nothing.error();
    EXPECT_TRUE(nothing->isEmpty());

    EXPECT_EQ(attach::mail_read_file(held_, "f3").error(), "gone.txt could not be read.");
    // The failed read has already used up f3, so a second try gets the same message as an unknown
    // token.
    EXPECT_EQ(attach::mail_read_file(held_, "f3").error(), "That file is no longer waiting to be attached.");
    EXPECT_EQ(attach::mail_read_file(held_, "f99").error(), "That file is no longer waiting to be attached.");

    // The counter is not reset when entries leave.
    attach::hold_files(held_, {note});
    EXPECT_EQ(attach::mail_take_files(held_), R"([{"token":"f4","name":"note.txt"}])");
}

TEST_F(HeldFiles, ExactlyTwentyFiveMebibytesPassOneByteMoreFails) {
    attach::hold_files(held_, {sized("exact.bin", attach::read_limit), sized("over.bin", attach::read_limit + 1)});
    const auto exact = attach::mail_read_file(held_, "f1");
    ASSERT_TRUE(exact.ok()) << exact.error();
    EXPECT_EQ(static_cast<std::uint64_t>(exact->size()), attach::read_limit);

    EXPECT_EQ(attach::mail_read_file(held_, "f2").error(), "over.bin is over 25 MB, too large to attach to an email.");
    EXPECT_EQ(attach::mail_read_file(held_, "f2").error(), "That file is no longer waiting to be attached.");
}

TEST_F(HeldFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
    const auto fifo = folder_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto link = folder_ / "link.txt";
    fs::create_symlink(write("target.txt", "via link"), link);

    // A FIFO without a writer would block a plain open or read forever.
    EXPECT_EQ(attach::read_file_within(fifo, "pipe", 10).error(), "pipe could not be read.");
    EXPECT_EQ(attach::read_file_within(folder_, "dir", 10).error(), "dir could not be read.");
    EXPECT_EQ(attach::read_file_within("/dev/zero", "zero", 10).error(), "zero could not be read.");
    EXPECT_EQ(attach::read_file_within(link, "link.txt", 10).value(), QByteArray("via link"));
    // The target holds 8 bytes: a limit of 10 lets it through, 7 does not. The message keeps its
    // wording whatever limit is passed.
    EXPECT_EQ(attach::read_file_within(link, "link.txt", 7).error(),
              "link.txt is over 25 MB, too large to attach to an email.");
    // The limit holds for what is read, not only for the size seen first: this
    // file reports a size of 0 (as one that grows after the look does) but holds
    // more than the limit.
    ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
    EXPECT_EQ(attach::read_file_within("/proc/self/status", "status", 10).error(),
              "status is over 25 MB, too large to attach to an email.");
    // With a limit of 1 MiB the content arrives though the reported size is 0, so a read cannot
    // stop at the size seen first.
    EXPECT_TRUE(attach::read_file_within("/proc/self/status", "status", 1 << 20).value().startsWith("Name:"));
}

TEST(DisplayName, LastComponentOrAttachment) {
    // A trailing slash or a final dot is passed over to reach photos. The single byte e9 is not
    // valid UTF-8 here and becomes the three bytes ef bf bd, which encode U+FFFD.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {"/home/ann/report.pdf", "report.pdf"},
        {"report.pdf", "report.pdf"},
        {"/home/ann/photos/", "photos"},
        {"/home/ann/photos/.", "photos"},
        {"/", "Attachment"},
        {"", "Attachment"},
        {"/home/ann/..", "Attachment"},
        {"/tmp/caf\xe9.txt", "caf\xef\xbf\xbd.txt"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(attach::display_name(path), name) << path;
}

}  // namespace
