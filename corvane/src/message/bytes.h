#pragma once

// The byte types the message readers and the message model share: a buffer of
// bytes and a read-only view of one.

#include <cstdint>
#include <span>
#include <vector>

namespace message {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace message
