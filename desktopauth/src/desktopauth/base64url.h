#pragma once

// URL-safe Base64 without padding.

#include <cstddef>
#include <span>
#include <string>

namespace desktopauth {

// Base64 with the URL-safe alphabet ("-" and "_") and no padding.
std::string encode_base64url(std::span<const unsigned char> bytes);

}  // namespace desktopauth
