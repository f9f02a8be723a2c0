/*
 * Compares the installed desktop entry with the identity compiled into the program, and checks the
 * pixel sizes of the embedded icons. The desktop links a window to its entry by file name, so the
 * two must change together.
 */
#include "config/identity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>

namespace {

// The [Desktop Entry] group as key -> value.
QMap<QString, QString> read_desktop_entry(const QString& path) {
    // A file that can't be opened gives an empty map, so the value checks fail instead of the
    // reader.
    QFile file(path);
    QMap<QString, QString> entry;
    if (!file.open(QIODevice::ReadOnly)) return entry;
    bool in_group = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Each header switches collection on or off, so keys of other groups are skipped. A value
        // is cut at the first "=": "A=b=c" gives "b=c". A repeated key keeps its last value.
        if (line.startsWith(u'['))
            in_group = line == QStringLiteral("[Desktop Entry]");
        else if (in_group && line.contains(u'=') && !line.startsWith(u'#'))
            entry.insert(line.section(u'=', 0, 0).trimmed(), line.section(u'=', 1).trimmed());
    }
    return entry;
}

TEST(DesktopEntry, LaunchesTheProgramForMailtoLinksAndMessageFiles) {
    const QString path = QStringLiteral(ZORVIK_DESKTOP_FILE);
    // The file's name must equal the desktop file name the program announces.
    EXPECT_EQ(QFileInfo(path).fileName(), config::identifier() + QStringLiteral(".desktop"));
    const auto entry = read_desktop_entry(path);
    EXPECT_EQ(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")), config::product_name());
    // %u passes a single URL or file to the program.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")), config::executable_name() + QStringLiteral(" %u"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), config::identifier());
    EXPECT_EQ(entry.value(QStringLiteral("MimeType")),
              QStringLiteral("x-scheme-handler/mailto;message/rfc822;application/vnd.ms-outlook;"));
    EXPECT_TRUE(entry.value(QStringLiteral("Categories")).split(u';').contains(QStringLiteral("Email")));
}

TEST(DesktopEntry, EmbeddedIconsHaveTheirNamedSizes) {
    // The size fills both places in the name: 16 gives "16x16.png". A missing resource loads as a
    // null image of size 0 by 0 and fails.
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        const QImage image(QStringLiteral(":/icons/%1x%1.png").arg(size));
        EXPECT_EQ(image.size(), QSize(size, size)) << size;
    }
    EXPECT_EQ(QImage(QStringLiteral(":/icons/128x128@2x.png")).size(), QSize(256, 256));
}

}  // namespace
