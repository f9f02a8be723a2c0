/*
 * Serves embedded pages by request path and decompresses them on demand. serve cleans the path and
 * turns it into candidate keys, fetch finds a key by binary search, and brotli_decode unpacks the
 * stream anew on each call, as nothing is cached. A page that does not decode counts as missing,
 * so serve moves on to its next candidate. The provider holds only views, so the table's entries
 * and bytes must outlive it.
 */
#include "pages/asset_table.h"

#include <brotli/decode.h>

#include <QStringList>

#include <algorithm>

namespace pages {

std::optional<QByteArray> brotli_decode(std::span<const unsigned char> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    QByteArray output;
    output.reserve(static_cast<qsizetype>(compressed.size()));
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t chunk[16384];
    // All input is offered in the first call, so a request for more input means the stream was cut
    // short; it ends the loop and is rejected below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is what is left of the chunk, so the difference is what this round wrote.
        output.append(reinterpret_cast<const char*>(chunk), static_cast<qsizetype>(sizeof chunk - available_out));
    }
    // Released before the result is judged, so both returns below are covered.
    BrotliDecoderDestroyInstance(state);
    // A stream that ends early, is damaged or has bytes after its end does not
    // decode.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return output;
}

AssetProvider::AssetProvider(AssetTable table) : table_(table) {}

std::optional<QByteArray> AssetProvider::fetch(std::string_view key) const {
    // Relies on the entries being sorted by key in byte order; in an unsorted table the search
    // could miss a key that is there.
    const auto found =
        std::lower_bound(table_.entries.begin(), table_.entries.end(), key,
                         [](const AssetEntry& entry, std::string_view wanted) { return entry.key < wanted; });
    // lower_bound gives the first key that is not less than the wanted one, which may be a
    // different key.
    if (found == table_.entries.end() || found->key != key) return std::nullopt;
    return brotli_decode(found->compressed);
}

std::vector<std::pair<std::string_view, std::span<const unsigned char>>> AssetProvider::entries() const {
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> result;
    for (const AssetEntry& entry : table_.entries) result.emplace_back(entry.key, entry.compressed);
    return result;
}

std::vector<QString> AssetProvider::policy_hashes(std::string_view) const {
    return {};
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%" and two hexadecimal digits is that byte; any other "%" stays as it is.
// (QByteArray::fromPercentEncoding does not check the digits and turns "%zz"
// into a byte of its own.)
QByteArray percent_decode(const QByteArray& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        // Both digits must lie inside the text, so "%4" at the end stays as it is.
        if (text.at(index) == '%' && index + 2 < text.size()) {
            const int high = hex_digit(text.at(index + 1));
            const int low = hex_digit(text.at(index + 2));
            if (high >= 0 && low >= 0) {
                // "%69" gives 6 * 16 + 9 = 105, the letter "i".
                bytes.append(static_cast<char>(high * 16 + low));
                // Decoded bytes are not read again: "%2525" becomes "%25", not "%".
                index += 2;
                continue;
            }
        }
        bytes.append(text.at(index));
    }
    return bytes;
}

// "/" followed by the non-empty components of the path joined with "/";
// "." components are dropped.
std::string page_key(const QString& path) {
    std::string key;
    // "a//./b" becomes "/a/b". A ".." is kept as an ordinary component and does not climb, so it
    // matches only a key that contains it.
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".")) continue;
        key += '/';
        key += component.toStdString();
    }
    return key.empty() ? std::string("/") : key;
}

// Suffixes are compared case for case; an unlisted one gives the general binary type.
QByteArray content_type_of(const std::string& key) {
    const auto ends_with = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends_with(".html") || ends_with(".htm")) return "text/html; charset=utf-8";
    if (ends_with(".js") || ends_with(".mjs")) return "text/javascript; charset=utf-8";
    if (ends_with(".css")) return "text/css; charset=utf-8";
    if (ends_with(".json")) return "application/json";
    if (ends_with(".svg")) return "image/svg+xml";
    if (ends_with(".png")) return "image/png";
    if (ends_with(".ico")) return "image/x-icon";
    if (ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace

AssetResponse AssetProvider::serve(const QByteArray& encoded_path) const {
    QByteArray path = encoded_path;
    // The query or fragment is cut off before percent-decoding, so that an encoded "%3F" or "%23"
    // remains part of the page's name.
    qsizetype cut = 0;
    while (cut < path.size() && path.at(cut) != '?' && path.at(cut) != '#') ++cut;
    path.truncate(cut);
    // Only one slash goes. The path "/" becomes empty here and is then answered with index.html.
    if (path.endsWith('/')) path.chop(1);
    // Percent-decoded; bytes that are not UTF-8 become U+FFFD.
    QString decoded = QString::fromUtf8(percent_decode(path));
    if (decoded.isEmpty()) {
        decoded = QStringLiteral("index.html");
    } else if (decoded.startsWith(QLatin1Char('/'))) {
        decoded.remove(0, 1);
    }
    // For "signin" the keys are "/signin", "/signin.html", "/signin/index.html" and "/index.html",
    // and the first that can be fetched wins.
    const QString tries[] = {decoded, decoded + QStringLiteral(".html"), decoded + QStringLiteral("/index.html"),
                             QStringLiteral("index.html")};
    for (const QString& candidate : tries) {
        const std::string key = page_key(candidate);
        if (auto page = fetch(key)) {
            // The type follows the key that was found, not the requested path, so "/signin"
            // answered from "/signin.html" is sent as HTML.
            return AssetResponse{200, content_type_of(key), std::move(*page)};
        }
    }
    // Reached only when index.html cannot be fetched either.
    return AssetResponse{500, "text/plain", "asset not found: " + decoded.toUtf8()};
}

}  // namespace pages
