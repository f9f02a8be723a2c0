/*
 * Decodes minisign key and signature files with libsodium and checks data against them. Both kinds
 * arrive as an outer Base64 layer around a short text whose binary lines are Base64 again, so the
 * readers decode, split into lines and decode once more. Verification then takes the parsed key,
 * checks the signature of the data first and the signature over the trusted comment second. The
 * version check works on plain text and proves nothing by itself: its trusted comment has to come
 * from a successful verification.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace update {
namespace {

constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
// With 32 key bytes this is 2 + 8 + 32 = 42 decoded bytes.
constexpr std::size_t public_key_line_size = algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES;
// With 64 signature bytes this is 2 + 8 + 64 = 74 decoded bytes.
constexpr std::size_t signature_line_size = algorithm_size + key_id_size + crypto_sign_BYTES;
constexpr std::string_view untrusted_comment_prefix = "untrusted comment:";
// The final space belongs to the prefix, because the signed text starts right after it; a line
// without that space is refused.
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
constexpr std::string_view version_field_prefix = "version:";
constexpr std::string_view signature_library_text = "The signature library could not be started.";

bool sodium_ready() {
    // sodium_init gives 0 on the first start, 1 when the library already runs and -1 on failure.
    // The static runs it once, so a failure also holds for later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

enum class LineBreaks { Refused, Ignored };

// Standard Base64 with padding. The outer layers (the configured key and the
// manifest's signature) may be wrapped over several lines.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       LineBreaks line_breaks = LineBreaks::Refused) {
    // Four characters give at most three bytes. The extra 3 makes up for the division rounding
    // down: 5 characters give room for 6 bytes, and an empty text still has a real buffer.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* ignored = line_breaks == LineBreaks::Ignored ? "\r\n" : nullptr;
    // The null after the length stands for the end pointer; without one, libsodium fails if
    // characters remain unread, so trailing junk is refused rather than cut off.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), ignored, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Lines of a minisign file; a carriage return before a line end and one final
// line end are allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into the given text, which must outlive them. Empty lines count: "a\r\nb\n"
    // gives two lines, but "a\n\n" gives "a" and an empty one, which then fails the callers' exact
    // line counts.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Strips lower-case letters only, and as many as there are: "vv1.2.0" becomes "1.2.0", while
// "V1.2.0" stays as it is.
std::string_view strip_leading_v(std::string_view version) {
    while (!version.empty() && version.front() == 'v') {
        version.remove_prefix(1);
    }
    return version;
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_of_key_file) {
    if (!sodium_ready()) {
        return fail(signature_library_text);
    }
    const auto file = decode_base64(base64_of_key_file, LineBreaks::Ignored);
    if (!file) {
        return fail(public_key_base64_text);
    }
    // The lines are views into the decoded file, so it has to stay alive until the key line is
    // decoded.
    const std::vector<std::string_view> lines = lines_of(as_text(*file));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_comment_prefix)) {
        return fail(invalid_minisign_encoding_text);
    }
    const auto key_line = decode_base64(lines[1]);
    // The exact size is checked before anything is read, which keeps the comparison and the two
    // copies below inside the buffer.
    if (!key_line || key_line->size() != public_key_line_size) {
        return fail(invalid_minisign_encoding_text);
    }
    if (std::memcmp(key_line->data(), "Ed", algorithm_size) != 0) {
        return fail(unexpected_key_algorithm_text);
    }
    MinisignPublicKey public_key;
    std::copy_n(key_line->begin() + algorithm_size, key_id_size, public_key.key_id.begin());
    std::copy_n(key_line->begin() + algorithm_size + key_id_size, crypto_sign_PUBLICKEYBYTES, public_key.key.begin());
    return public_key;
}

Result<VerifiedSignature> verify_minisign_signature(const MinisignPublicKey& public_key,
                                                    std::string_view base64_of_signature_file,
                                                    std::span<const std::uint8_t> data) {
    if (!sodium_ready()) {
        return fail(signature_library_text);
    }
    const auto file = decode_base64(base64_of_signature_file, LineBreaks::Ignored);
    if (!file) {
        return fail(signature_base64_text);
    }
    const std::vector<std::string_view> lines = lines_of(as_text(*file));
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_comment_prefix) ||
        !lines[2].starts_with(trusted_comment_prefix)) {
        return fail(invalid_minisign_encoding_text);
    }
    const auto signature_line = decode_base64(lines[1]);
    const auto global_signature = decode_base64(lines[3]);
    if (!signature_line || signature_line->size() != signature_line_size || !global_signature ||
        global_signature->size() != crypto_sign_BYTES) {
        return fail(invalid_minisign_encoding_text);
    }

    VerifiedSignature verified;
    // The two algorithm names differ only in the case of the second letter, so the comparison has
    // to stay exact.
    if (std::memcmp(signature_line->data(), "Ed", algorithm_size) == 0) {
        verified.algorithm = SignatureAlgorithm::Legacy;
    } else if (std::memcmp(signature_line->data(), "ED", algorithm_size) == 0) {
        verified.algorithm = SignatureAlgorithm::Prehashed;
    } else {
        return fail(unsupported_signature_algorithm_text);
    }
    // The key id is not among the signed bytes and proves nothing. Comparing it first merely lets
    // a signature by another key fail with its own text instead of a general mismatch.
    if (!std::equal(public_key.key_id.begin(), public_key.key_id.end(), signature_line->begin() + algorithm_size)) {
        return fail(different_key_text);
    }

    // Points into the decoded signature line, past the 10 bytes of algorithm and key id.
    const std::uint8_t* signature = signature_line->data() + algorithm_size + key_id_size;
    int verification = -1;
    if (verified.algorithm == SignatureAlgorithm::Prehashed) {
        // A prehashed signature covers the 64-byte unkeyed BLAKE2b hash, so hash length and
        // missing key must match what the signer used.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verification = crypto_sign_verify_detached(signature, hash.data(), hash.size(), public_key.key.data());
    } else {
        verification = crypto_sign_verify_detached(signature, data.data(), data.size(), public_key.key.data());
    }
    if (verification != 0) {
        return fail(signature_mismatch_text);
    }

    const std::string_view trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text, without its prefix or line end. This ties the comment to this one signature, so a
    // comment taken from another signature file fails here.
    std::vector<std::uint8_t> globally_signed(signature, signature + crypto_sign_BYTES);
    globally_signed.insert(globally_signed.end(), trusted_comment.begin(), trusted_comment.end());
    if (crypto_sign_verify_detached(global_signature->data(), globally_signed.data(), globally_signed.size(),
                                    public_key.key.data()) != 0) {
        return fail(trusted_comment_mismatch_text);
    }
    verified.trusted_comment = std::string(trusted_comment);
    return verified;
}

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    std::size_t start = 0;
    // The limit is inclusive so that an empty text or an empty last field is still visited; the
    // step past the end then stops the loop. "timestamp:1\tversion:2.1.0" gives "2.1.0", and a
    // bare "version:" gives an empty string, not nothing.
    while (start <= trusted_comment.size()) {
        std::size_t end = trusted_comment.find('\t', start);
        if (end == std::string_view::npos) {
            end = trusted_comment.size();
        }
        const std::string_view field = trusted_comment.substr(start, end - start);
        if (field.starts_with(version_field_prefix)) {
            return std::string(field.substr(version_field_prefix.size()));
        }
        start = end + 1;
    }
    return std::nullopt;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view announced_version) {
    const std::optional<std::string> version = signed_version(trusted_comment);
    if (!version) {
        return fail(missing_signed_version_text);
    }
    // This compares text, not version order: "v2.1.0" matches "2.1.0", but "2.1" does not. The
    // failure text shows both spellings unstripped.
    if (strip_leading_v(*version) != strip_leading_v(announced_version)) {
        return fail("The update was signed for version " + *version + " but the update endpoint announced version " +
                    std::string(announced_version) +
                    ". The endpoint response may have been tampered with to force installing a different "
                    "release.");
    }
    return Status::success();
}

}  // namespace update
