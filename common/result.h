#pragma once

// The one result convention of the program and its libraries: a value or the
// error that prevented it (Result), and success or an error (Status). Failures
// travel as these values, never as exceptions across module borders. Header
// only, without Qt; a module names its error type once in an alias (the
// framework's is QString, the readers' and the sign-in library's a
// std::string sentence).

#include <optional>
#include <utility>
#include <variant>

namespace common {

// The error of a failed step, as returned: `return common::Failure<E>{error};`
// or through a module's own `fail` helper.
template <typename E>
struct Failure {
    E error;
};

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    static Result success(T value) { return Result(std::move(value)); }
    static Result failure(E error) { return Result(Failure<E>{std::move(error)}); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error of a failure; an empty error for a success.
    E error() const { return ok() ? E() : std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure<E> failure) : error_(std::move(failure.error)) {}
    static Status success() { return Status(); }
    static Status failure(E error) { return Status(Failure<E>{std::move(error)}); }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    // The error of a failure; an empty error for a success.
    E error() const { return error_.value_or(E()); }

private:
    std::optional<E> error_;
};

}  // namespace common
