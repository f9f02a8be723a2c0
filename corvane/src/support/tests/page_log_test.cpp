/*
 * Checks the shortening of texts and the page log's file handling on real files in temporary
 * folders. Entries with a fixed time go through append_page_log_to, so whole files can be
 * compared; the last test sets HOME and XDG_DATA_HOME to steer where page_log_file points. Its
 * steps build on each other, because each environment change stays in force for the next.
 */
#include "support/page_log.h"
#include "support/truncate_chars.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono;

const system_clock::time_point at_1000{seconds(1000)};

}  // namespace

// The rows set texts of exactly the limit, which stay whole, against texts one character longer,
// which lose the rest and gain an ellipsis. Two smiles are four UTF-16 units but pass a limit of
// 2.
TEST(TruncateChars, CountsUnicodeScalarValues) {
    const QString smile = QString::fromUtf8("😀");  // two UTF-16 units
    const QString ellipsis(QChar(0x2026));
    const struct {
        QString text;
        qsizetype limit;
        QString expected;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc" + ellipsis},
        {"", 1, ""},
        {smile + smile + smile, 2, smile + smile + ellipsis},  // a pair is never split
        {smile + smile, 2, smile + smile},
        {QString(4000, QChar(0x00e9)), 4000, QString(4000, QChar(0x00e9))},
        {QString(4001, QChar('x')), 4000, QString(4000, QChar('x')) + ellipsis},
        {QString(QChar(0xd800)) + "ab", 2, QString(QChar(0xd800)) + "a" + ellipsis},  // lone surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::truncate_chars(c.text, c.limit), c.expected) << c.text.left(20).toStdString();
    }
    // 4000 characters of four UTF-8 bytes each stay whole.
    QString wide;
    for (int i = 0; i < 4000; ++i) wide += smile;
    EXPECT_EQ(support::truncate_chars(wide, 4000), wide);
}

TEST(PageLog, WritesOneLinePerEntry) {
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "Zorvik Mail" / "page.log";
    support::append_page_log_to(file, "a\r\nb", at_1000);
    support::append_page_log_to(file, "", at_1000 + seconds(1));
    support::append_page_log_to(file, QString::fromUtf8("é\nx"), system_clock::time_point(seconds(-5)));
    // A carriage return and a line feed are replaced one by one, hence two bars after the a. An
    // empty line still gives an entry, and the time of -5 seconds is written as 0.
    EXPECT_EQ(read_file(file), "1000 a |  | b\n1001 \n0 é | x\n");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST(PageLog, StartsOverOnlyWhenLargerThanOneMebibyte) {
    QTemporaryDir folder;
    const std::filesystem::path file = std::filesystem::path(folder.path().toStdString()) / "page.log";
    // A file of exactly the limit, 1048576 bytes, is kept; one byte more makes the old content go.
    for (const std::uintmax_t size : {support::page_log_size_limit, support::page_log_size_limit + 1}) {
        std::filesystem::remove(file);
        std::ofstream(file, std::ios::binary) << std::string(size, 'x');
        support::append_page_log_to(file, "new", at_1000);
        if (size == support::page_log_size_limit) {
            // `1000 new` and its line feed are 9 bytes.
            EXPECT_EQ(std::filesystem::file_size(file), size + 9);
        } else {
            EXPECT_EQ(read_file(file), "1000 new\n");
        }
    }
}

TEST(PageLog, LivesInTheDataFolderAndNeedsAHome) {
    QTemporaryDir folder;
    const std::string home = folder.path().toStdString();
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(support::page_log_file().value(), std::filesystem::path(home) / ".local/share/Zorvik Mail/page.log");
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    EXPECT_EQ(support::page_log_file().value(), std::filesystem::path(home) / "data/Zorvik Mail/page.log");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // ignored, as XDG says
    EXPECT_EQ(support::page_log_file().value(), std::filesystem::path(home) / ".local/share/Zorvik Mail/page.log");

    // The command body cuts at 4000 characters.
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    support::append_page_log(support::page_log_line(QString(5000, QChar(0x00e9))));
    const std::string written = read_file(*support::page_log_file());
    const std::string expected_text = QString(QString(4000, QChar(0x00e9)) + QChar(0x2026)).toStdString() + "\n";
    // The entry begins with the current time, so just its end is compared.
    EXPECT_TRUE(written.ends_with(" " + expected_text));

    ::unsetenv("HOME");
    // XDG_DATA_HOME is still set here, which shows that it does not stand in for a missing HOME.
    EXPECT_FALSE(support::page_log_file());
    support::append_page_log("nowhere");  // writes nothing and does not fail
}
