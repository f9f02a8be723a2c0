/*
 * Checks path look-up, percent-decoding and decompression of the asset provider. Most tests build
 * a small table from streams compressed on the spot, and the last one compares the embedded table
 * with the front-end folder on disk. Tables only view their keys and bytes, so each test keeps the
 * vectors alive beside the provider, and it lists entries in key order because fetch uses a binary
 * search.
 */
#include "pages/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <vector>

using pages::AssetEntry;
using pages::AssetProvider;
using pages::AssetTable;

namespace {

std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    // Passed in as the buffer's capacity and set by the encoder to the number of bytes written.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table like the program's: three pages plus one damaged stream.
struct Fixture {
    std::vector<unsigned char> broken{0x1b, 0xff, 0x00, 0x12};
    std::vector<unsigned char> email = compress("EMAIL PAGE");
    std::vector<unsigned char> index = compress("PLACEHOLDER");
    std::vector<unsigned char> signin = compress("SIGN-IN PAGE");
    // Member order matters: the entries view the vectors above and the provider views the entries,
    // so each must be built after what it refers to. For the same reason a copied Fixture would
    // still point into the original.
    std::vector<AssetEntry> entries{
        {"/broken.html", broken}, {"/email.html", email}, {"/index.html", index}, {"/signin.html", signin}};
    AssetProvider provider{AssetTable{entries}};
};

}  // namespace

TEST(AssetProvider, ServesPagesByTheLookUpRule) {
    // Some cases reach the placeholder only by the last try: "/../index.html" keeps its ".." in
    // the key, and "/%ff%fe" decodes to replacement characters that match no key.
    Fixture fixture;
    const struct {
        const char* path;
        const char* body;
    } cases[] = {
        {"", "PLACEHOLDER"},
        {"/", "PLACEHOLDER"},
        {"/signin", "SIGN-IN PAGE"},        // the ".html" try
        {"/signin.html/", "SIGN-IN PAGE"},  // one trailing slash removed
        {"//signin.html", "SIGN-IN PAGE"},  // empty components dropped
        {"/email.html?x=1#top", "EMAIL PAGE"},
        {"/email.html#top?x", "EMAIL PAGE"},
        {"/sign%69n.html", "SIGN-IN PAGE"},  // percent-decoded
        {"/Email.html", "PLACEHOLDER"},      // keys are compared case for case
        {"/nothing-here", "PLACEHOLDER"},
        {"/broken.html", "PLACEHOLDER"},  // a stream that does not decode is missing
        {"/../index.html", "PLACEHOLDER"},
        {"/%ff%fe", "PLACEHOLDER"},
    };
    for (const auto& c : cases) {
        const auto response = fixture.provider.serve(c.path);
        // An unknown path also answers 200, so only the body shows which page was served.
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.body.toStdString(), c.body) << c.path;
        // Holds for "/signin" too, since the type comes from the key found and all keys here end
        // in ".html".
        EXPECT_EQ(response.content_type.toStdString(), "text/html; charset=utf-8") << c.path;
    }
}

TEST(AssetProvider, LeavesAMalformedEscapeAsItIs) {
    // A "%" that is not followed by two hexadecimal digits is an ordinary
    // character of the path, also in a page's own name.
    const std::vector<unsigned char> sale = compress("SALE PAGE");
    const std::vector<unsigned char> index = compress("PLACEHOLDER");
    // The first key holds a literal "%". It sorts before "/index.html" because "5" is a lower byte
    // than "i".
    const std::vector<AssetEntry> entries{{"/50%off.html", sale}, {"/index.html", index}};
    const AssetProvider provider{AssetTable{entries}};
    // "%of" stays because "o" is no hexadecimal digit, and "%25" decodes to "%", so all four paths
    // lead to the same key.
    for (const char* path : {"/50%off.html", "/50%off", "/50%25off.html", "/50%off.html/"}) {
        EXPECT_EQ(provider.serve(path).body, "SALE PAGE") << path;
    }
    // None of these forms a complete escape or names a page, so the last try answers.
    for (const char* path : {"/50%of", "/%", "/%4", "/50%2"}) {
        EXPECT_EQ(provider.serve(path).body, "PLACEHOLDER") << path;
    }

    // With an empty table the error text shows the decoded path, which makes the decoding itself
    // visible.
    const std::vector<AssetEntry> none;
    const AssetProvider empty{AssetTable{none}};
    EXPECT_EQ(empty.serve("/a%zz%4%").body, "asset not found: a%zz%4%");
    // The valid escapes become the two UTF-8 bytes of "é", while "%zz" beside them is left alone.
    EXPECT_EQ(empty.serve("/%C3%A9%zz").body, "asset not found: \xC3\xA9%zz");
}

TEST(AssetProvider, FetchIsExactAndRejectsDamagedStreams) {
    Fixture fixture;
    // The "-" stands for a failed fetch, so a missing page shows up as a mismatch.
    EXPECT_EQ(fixture.provider.fetch("/index.html").value_or("-"), "PLACEHOLDER");
    EXPECT_FALSE(fixture.provider.fetch("/missing.html"));
    EXPECT_FALSE(fixture.provider.fetch("/INDEX.html"));
    // fetch takes the key as given; the leading slash is added by serve, not here.
    EXPECT_FALSE(fixture.provider.fetch("index.html"));
    EXPECT_FALSE(fixture.provider.fetch("/broken.html"));
    // A stream cut short, and one with bytes after its end, do not decode.
    std::vector<unsigned char> cut(fixture.email.begin(), fixture.email.end() - 1);
    EXPECT_FALSE(pages::brotli_decode(cut));
    std::vector<unsigned char> trailing = fixture.email;
    // The stream itself still decodes to its end; the one unread byte is what makes brotli_decode
    // refuse it.
    trailing.push_back(0);
    EXPECT_FALSE(pages::brotli_decode(trailing));

    const auto listed = fixture.provider.entries();
    // Stops the test here if the count is wrong, before listed[1] is read.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[1].first, "/email.html");
    // The size equals that of the compressed vector, which shows that entries are listed without
    // being decoded.
    EXPECT_EQ(listed[1].second.size(), fixture.email.size());
    EXPECT_TRUE(fixture.provider.policy_hashes("/index.html").empty());
    EXPECT_TRUE(fixture.provider.policy_hashes("/nothing").empty());
}

TEST(AssetProvider, WithoutAPlaceholderAnUnknownPathIsAnError) {
    const std::vector<AssetEntry> none;
    const AssetProvider empty{AssetTable{none}};
    // The query is cut first, then the trailing slash and then the leading one, which leaves
    // "nothing/here" for the message.
    const auto response = empty.serve("/nothing/here/?q");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(response.body, "asset not found: nothing/here");
}

TEST(EmbeddedAssets, HoldTheFrontEndFolderCompressed) {
    const AssetProvider provider{pages::embedded_asset_table()};
    // The folder macro must expand to a string literal, as it is joined to the file name by
    // literal concatenation.
    QFile source(QStringLiteral(ZORVIK_DIST_FOLDER "/index.html"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray expected = source.readAll();
    // Passes only if the table was generated from the same index.html that is on disk now.
    EXPECT_EQ(provider.fetch("/index.html").value_or(QByteArray()), expected);
    EXPECT_TRUE(expected.contains("Opening Zorvik Mail"));
    for (const auto& [key, stored] : provider.entries()) {
        EXPECT_TRUE(key.starts_with('/'));
        // Fetching every listed key proves that each stream decodes and that the search finds it,
        // which would fail for entries out of order.
        EXPECT_TRUE(provider.fetch(key)) << key;
    }
    EXPECT_EQ(provider.serve("/").body, expected);
}
