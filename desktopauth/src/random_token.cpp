/*
 * Turns random bytes into URL-safe text, with the byte source passed in as a function, so the
 * retry loop and the token code work with any source.
 */
#include "desktopauth/random_token.h"

#include "desktopauth/base64url.h"

#include <sodium.h>

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace desktopauth {

bool fill_from_random_call(std::span<unsigned char> buffer, const RandomCall& call) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Asks only for the rest: if 20 of 32 bytes came, the next call writes 12 at offset 20.
        const ssize_t got = call(buffer.data() + filled, buffer.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The kernel never answers a non-empty request with nothing; treat it
        // as a broken source rather than asking forever.
        if (got == 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

bool system_random(std::span<unsigned char> buffer) {
    return fill_from_random_call(buffer, [](void* data, std::size_t length) { return getrandom(data, length, 0); });
}

Result<std::string> random_token(std::size_t byte_count, const RandomSource& source) {
    std::vector<unsigned char> bytes(byte_count, 0);
    const bool filled = source(bytes);
    std::string text;
    if (filled) text = encode_base64url(bytes);
    // Wiped on failure too, since a source may have written part of the buffer. Unlike a plain
    // memset, this call is not optimised away.
    sodium_memzero(bytes.data(), bytes.size());
    if (!filled) return Result<std::string>::failure(RANDOM_FAILURE_MESSAGE);
    return Result<std::string>::success(std::move(text));
}

}  // namespace desktopauth
