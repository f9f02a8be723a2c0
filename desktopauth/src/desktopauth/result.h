#pragma once

#include <string>
#include <utility>
#include <variant>

namespace desktopauth {

// A value, or a sentence for the user saying why there is none.
template <typename Value>
class Result {
public:
    static Result success(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(std::string message)
    {
        return Result(std::in_place_index<1>, Failure{std::move(message)});
    }

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const Value& value() const& { return std::get<0>(state_); }
    Value& value() & { return std::get<0>(state_); }
    Value&& value() && { return std::get<0>(std::move(state_)); }

    // The message of a failure; empty for a success.
    const std::string& message() const
    {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).message;
    }

private:
    struct Failure {
        std::string message;
    };

    template <std::size_t Index, typename Argument>
    Result(std::in_place_index_t<Index> index, Argument&& argument)
        : state_(index, std::forward<Argument>(argument))
    {
    }

    std::variant<Value, Failure> state_;
};

} // namespace desktopauth
