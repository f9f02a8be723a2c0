#pragma once
// The framework's results: the program's result convention (common/result.h)
// with a failure text as the error; failures never travel as exceptions.

#include "common/result.h"

#include <QString>

#include <utility>

namespace framework {

using Failure = common::Failure<QString>;

inline Failure fail(QString text) {
    return Failure{std::move(text)};
}

template <typename T>
using Result = common::Result<T, QString>;

// Success or a failure text.
using Status = common::Status<QString>;

}  // namespace framework
