#pragma once

// The self-update's results: the program's result convention
// (common/result.h) with a text saying why a step did not succeed, which can
// be shown or written to the error stream as it stands.

#include "common/result.h"

#include <string>
#include <string_view>

namespace update {

template <typename Value>
using Result = common::Result<Value, std::string>;

// Success, or why a step did not succeed.
using Status = common::Status<std::string>;

using Failure = common::Failure<std::string>;

inline Failure fail(std::string_view text) {
    return Failure{std::string(text)};
}

}  // namespace update
