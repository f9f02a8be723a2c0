#pragma once

// The update check's failures and results.

#include <string>
#include <utility>
#include <variant>

namespace update {

// Why a step of the update check did not succeed, as a text that can be shown
// or written to the error stream as it stands.
struct Failure {
    std::string text;
};

// Either a value or the failure that prevented it.
template <typename Value>
using Result = std::variant<Value, Failure>;

template <typename Value>
bool succeeded(const Result<Value>& result) {
    return std::holds_alternative<Value>(result);
}

}  // namespace update
