#pragma once

// Random tokens from the kernel's random source.

#include "desktopauth/result.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <sys/types.h>

namespace desktopauth {

// Fills the buffer from a random source; false when the source failed.
using RandomSource = std::function<bool(std::span<unsigned char>)>;

// One call of the kernel's random source: like getrandom(2), it returns the
// number of bytes written or -1 with errno set.
using RandomCall = std::function<ssize_t(void* buffer, std::size_t length)>;

// Fills the buffer through `call`, going on after interrupted calls and short
// reads; false when the source reports an error.
bool fill_from_random_call(std::span<unsigned char> buffer, const RandomCall& call);

// The system's cryptographic random source (getrandom(2), blocking until the
// kernel's pool is ready).
bool system_random(std::span<unsigned char> buffer);

// `byte_count` random bytes as URL-safe Base64 without padding, or
// "This computer could not make a secure sign in." when the source fails.
Result<std::string> random_token(std::size_t byte_count, const RandomSource& source = system_random);

// The message of a random source that failed.
inline constexpr const char* RANDOM_FAILURE_MESSAGE = "This computer could not make a secure sign in.";

}  // namespace desktopauth
