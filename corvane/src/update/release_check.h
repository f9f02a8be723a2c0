#pragma once

// The release check: asking the update endpoint, reading its answer and
// verifying the downloaded package.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/result.h"
#include "update/minisign.h"
#include "update/release_manifest.h"
#include "config/semantic_version.h"

namespace update {

inline constexpr std::string_view no_endpoint_text = "Updater does not have any endpoints set.";
inline constexpr std::string_view no_release_text = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view no_public_key_text = "The updater has no public key to verify updates with.";

// What the release check is built from: the endpoint template (with the
// "{{target}}" and "{{arch}}" placeholders), the Base64 text of the minisign
// public-key file, the version of the running program, and the operating
// system and processor names that fill the placeholders and make the platform
// keys ("linux-x86_64-appimage", then "linux-x86_64").
struct UpdaterSettings {
    std::string endpoint;
    std::string public_key;
    SemanticVersion running_version;
    std::string target = "linux";
    std::string arch = "x86_64";
};

// An answer of the update host as the transport received it.
struct HttpAnswer {
    int status = 0;
    // Empty when the answer carries none (HTTP/2); the standard phrase of the
    // status then stands in for it in failure texts.
    std::string reason_phrase;
    std::vector<std::uint8_t> body;
};

// The answer of the update endpoint: a release newer than the running
// version, none when it offers nothing newer, or why the answer was refused.
using CheckOutcome = Result<std::optional<Release>>;

// A downloaded package whose signature and signed version were verified. Only
// the release check makes one, so code that writes or starts a package can
// take this type and never see unverified bytes.
class VerifiedPackage {
public:
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const SemanticVersion& version() const { return version_; }
    const std::string& trusted_comment() const { return trusted_comment_; }

private:
    friend class ReleaseCheck;
    VerifiedPackage(std::vector<std::uint8_t> bytes, SemanticVersion version, std::string trusted_comment)
        : bytes_(std::move(bytes)), version_(std::move(version)), trusted_comment_(std::move(trusted_comment)) {}

    std::vector<std::uint8_t> bytes_;
    SemanticVersion version_;
    std::string trusted_comment_;
};

// The signed release check: reads the endpoint's answer, decides whether the
// release is newer, and verifies a downloaded package before anyone may use
// it. It does no input or output itself: the transport asks for
// `manifest_address()`, hands over the answer, downloads the release's "url"
// and hands over that answer too. A transport failure is reported by the
// transport with its own text.
class ReleaseCheck {
public:
    // Fails when no endpoint is set, the endpoint is not an https address, or
    // the public key cannot be read.
    static Result<ReleaseCheck> create(const UpdaterSettings& settings);

    // The endpoint with "{{target}}" and "{{arch}}" filled in for this program.
    const std::string& manifest_address() const { return manifest_address_; }

    // The keys looked up in a manifest's "platforms" object, in order.
    const std::vector<std::string>& platform_keys() const { return platform_keys_; }

    // 204 means no update; any other 2xx must carry a release manifest, which
    // gives a release only when its version is greater than the running one;
    // every other status fails.
    CheckOutcome read_check_answer(const HttpAnswer& answer) const;

    // Takes the download of `release`'s package: a 2xx answer whose bytes carry
    // a valid signature by the configured key, and whose trusted comment names
    // the announced version.
    Result<VerifiedPackage> read_package_answer(const Release& release, HttpAnswer answer) const;

private:
    ReleaseCheck(std::string manifest_address, std::vector<std::string> platform_keys, MinisignPublicKey public_key,
                 SemanticVersion running_version)
        : manifest_address_(std::move(manifest_address)),
          platform_keys_(std::move(platform_keys)),
          public_key_(public_key),
          running_version_(std::move(running_version)) {}

    std::string manifest_address_;
    std::vector<std::string> platform_keys_;
    MinisignPublicKey public_key_;
    SemanticVersion running_version_;
};

// The manifest address for an endpoint template: "{{target}}" and "{{arch}}"
// replaced by the given names.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch);

}  // namespace update
