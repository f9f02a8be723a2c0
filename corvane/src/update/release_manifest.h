#pragma once

// The release manifest an update endpoint answers, read into a Release.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/result.h"
#include "config/semantic_version.h"

namespace update {

using config::SemanticVersion;

// The release that an update endpoint announces.
struct Release {
    SemanticVersion version;
    // Where the package is downloaded from.
    std::string url;
    // The Base64 text of the package's minisign signature file.
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> publication_date;
};

// Reads a release manifest: a JSON object with "version", optionally "notes"
// and "pub_date", and either "platforms" (an object from platform key to an
// object with "url" and "signature") or a top-level "url" and "signature".
// Under "platforms" the first of `platform_keys` that has both is used.
Result<Release> read_release_manifest(std::string_view json, std::span<const std::string> platform_keys);

}  // namespace update
