#pragma once

// The sign-in library's results: the program's result convention
// (common/result.h) with a sentence for the user saying why there is no
// value.

#include "common/result.h"

#include <string>

namespace desktopauth {

template <typename Value>
using Result = common::Result<Value, std::string>;

}  // namespace desktopauth
