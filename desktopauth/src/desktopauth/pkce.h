#pragma once

// The proof of one sign-in attempt: verifier, challenge and state.

#include "desktopauth/random_token.h"
#include "desktopauth/result.h"

#include <string>
#include <string_view>

namespace desktopauth {

// The proof that ties one sign-in attempt together (RFC 7636, method S256):
// the verifier stays in the program until the hand-over, the challenge and
// the one-time state travel in the sign-in address.
struct Pkce {
    std::string verifier;   // 32 random bytes, 43 characters
    std::string challenge;  // SHA-256 of the verifier text, 43 characters
    std::string state;      // 24 random bytes, 32 characters

    // A fresh proof, or the random source's failure message. When the state
    // cannot be made, nothing of the proof is returned.
    static Result<Pkce> create(const RandomSource& source = system_random);
};

// URL-safe Base64 without padding of SHA-256 over the verifier's bytes.
std::string challenge_for(std::string_view verifier);

}  // namespace desktopauth
