#pragma once
// A value or the text of a failure; failures never travel as exceptions.

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace framework {

struct Failure {
  QString text;
};

inline Failure fail(QString text) { return Failure{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  // The failure text; empty when the result holds a value.
  QString error() const { return ok() ? QString() : std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

// Success or a failure text.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Failure failure) : failure_(std::move(failure.text)) {}
  static Status success() { return Status(); }

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  QString error() const { return failure_.value_or(QString()); }

 private:
  std::optional<QString> failure_;
};

}  // namespace framework
