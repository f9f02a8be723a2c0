#pragma once

// Minisign public keys and signatures, and checking a signature.

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/result.h"

namespace update {

// Texts of the signature check that callers and tests compare against.
inline constexpr std::string_view invalid_minisign_encoding_text = "Invalid encoding in minisign data";
inline constexpr std::string_view different_key_text =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view unexpected_key_algorithm_text = "Unexpected signature algorithm";
inline constexpr std::string_view unsupported_signature_algorithm_text =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view signature_mismatch_text = "The signature verification failed";
inline constexpr std::string_view trusted_comment_mismatch_text =
    "The trusted comment of the update signature does not match its signature; the signature file has been altered.";
inline constexpr std::string_view public_key_base64_text = "The updater public key is not valid Base64.";
inline constexpr std::string_view signature_base64_text = "The update signature is not valid Base64.";
inline constexpr std::string_view missing_signed_version_text =
    "The update signature does not name the version it was signed for, so the update cannot be trusted.";

enum class SignatureAlgorithm {
    // "Ed": the signature covers the file itself (minisign's legacy mode).
    Legacy,
    // "ED": the signature covers the BLAKE2b-512 hash of the file.
    Prehashed,
};

// An Ed25519 public key of minisign with its key id.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// What a valid signature vouches for beyond the signed bytes.
struct VerifiedSignature {
    SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
    std::string trusted_comment;
};

// Reads a public key given as the Base64 text of a minisign public-key file:
// an "untrusted comment:" line and the key line ("Ed", key id, key).
Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_of_key_file);

// Verifies `data` against a signature given as the Base64 text of a whole
// minisign signature file (untrusted comment, signature line, trusted comment,
// global signature). Both the signature of the data and the global signature
// over the signature and its trusted comment must hold.
Result<VerifiedSignature> verify_minisign_signature(const MinisignPublicKey& public_key,
                                                    std::string_view base64_of_signature_file,
                                                    std::span<const std::uint8_t> data);

// The value of the first tab-separated "version:" field of a trusted comment,
// or nothing when there is none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Requires the trusted comment to name the announced version; leading "v"
// letters on either side are ignored.
Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version);

}  // namespace update
