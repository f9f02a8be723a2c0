#include "desktopauth/base64url.h"

#include <sodium.h>

namespace desktopauth {

std::string encode_base64url(std::span<const unsigned char> bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The encoder writes a terminating NUL, which the capacity includes.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
    text.resize(text.size() - 1);
    return text;
}

}  // namespace desktopauth
