#pragma once

// Minisign keys and signatures made in the test for the update tests.

#include <string>
#include <string_view>

namespace update::testing {

std::string encode_base64(std::string_view bytes);
std::string decode_base64(std::string_view text);

// The Base64 text of a minisign public-key file for a fresh random Ed25519
// key, with `algorithm` in place of "Ed" when given.
std::string random_public_key(std::string_view algorithm = "Ed");

}  // namespace update::testing
