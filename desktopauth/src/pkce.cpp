/*
 * Builds the proof from two separate random tokens and a SHA-256 digest, giving up at the first
 * step that fails, so a caller gets three filled fields or an error.
 */
#include "desktopauth/pkce.h"

#include "desktopauth/base64url.h"
#include "desktopauth/detail/sodium_setup.h"

#include <sodium.h>

#include <array>

namespace desktopauth {

namespace {

constexpr std::size_t VERIFIER_BYTES = 32;
constexpr std::size_t STATE_BYTES = 24;

}  // namespace

std::string challenge_for(std::string_view verifier) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    return encode_base64url(digest);
}

Result<Pkce> Pkce::create(const RandomSource& source) {
    if (!sodium_ready()) return Result<Pkce>::failure(RANDOM_FAILURE_MESSAGE);

    Result<std::string> verifier = random_token(VERIFIER_BYTES, source);
    if (!verifier) return Result<Pkce>::failure(verifier.error());

    Pkce proof;
    // The challenge is computed before the next line moves the verifier's text out of its result;
    // hashing afterwards would read a moved-from string.
    proof.challenge = challenge_for(verifier.value());
    proof.verifier = std::move(verifier).value();

    Result<std::string> state = random_token(STATE_BYTES, source);
    if (!state) return Result<Pkce>::failure(state.error());
    proof.state = std::move(state).value();
    return Result<Pkce>::success(std::move(proof));
}

}  // namespace desktopauth
