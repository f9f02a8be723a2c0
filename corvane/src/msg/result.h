#pragma once

// The .msg reader's results: the program's result convention
// (common/result.h) with the text of why there is no value. Failures never
// leave the module as exceptions.

#include "common/result.h"

#include <string>

namespace msg {

template <typename Value>
using Result = common::Result<Value, std::string>;

}  // namespace msg
