#pragma once

#include <string>
#include <utility>
#include <variant>

namespace msg {

// A value or the text of why there is none. Used inside the .msg reader;
// failures never leave the module as exceptions.
template <typename Value>
class Result {
public:
    static Result success(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(std::string text) { return Result(std::in_place_index<1>, std::move(text)); }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    Value& value() { return std::get<0>(state_); }
    const Value& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_); }

private:
    template <std::size_t Index, typename Argument>
    Result(std::in_place_index_t<Index> index, Argument&& argument)
        : state_(index, std::forward<Argument>(argument)) {}

    std::variant<Value, std::string> state_;
};

}  // namespace msg
