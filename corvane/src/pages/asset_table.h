#pragma once

// The pages embedded at build time and the look-up that serves them.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pages {

// One embedded page: its key ("/" and the path inside dist/) and its bytes as
// a Brotli stream made at build time.
struct AssetEntry {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

// The embedded pages, sorted by key (byte order) so a key is found by an
// exact-match binary search.
struct AssetTable {
    std::span<const AssetEntry> entries;
};

// The table generated from dist/ at build time.
AssetTable embedded_asset_table();

// The answer of the local origin to one request.
struct AssetResponse {
    int status = 200;
    QByteArray content_type;
    QByteArray body;
};

// Read-only access to an asset table; safe to use from several threads.
class AssetProvider {
public:
    explicit AssetProvider(AssetTable table);

    // The page's decoded bytes; nothing when the key is not in the table (keys
    // compare exactly, case included) or its stream does not decode.
    std::optional<QByteArray> fetch(std::string_view key) const;
    // (key, stored compressed bytes) pairs in stored order, not decoded.
    std::vector<std::pair<std::string_view, std::span<const unsigned char>>> entries() const;
    // Content-security-policy hashes for a page: none are configured.
    std::vector<QString> policy_hashes(std::string_view key) const;

    // Serves the path of a request on the local origin (percent-encoded, query
    // and fragment allowed): tries P, P.html, P/index.html and last index.html,
    // so an unknown path answers the placeholder page.
    AssetResponse serve(const QByteArray& encoded_path) const;

private:
    AssetTable table_;
};

// Decodes one Brotli stream; nothing when it does not decode.
std::optional<QByteArray> brotli_decode(std::span<const unsigned char> compressed);

}  // namespace pages
