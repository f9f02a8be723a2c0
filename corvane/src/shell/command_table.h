#pragma once

// The command table: one row per command of the program (its name, the
// arguments it declares, where it runs and its body). Each module gives the
// rows of its commands; the dispatcher reads the declared arguments from the
// page's call and hands the body the values read.

#include "common/result.h"
#include "framework/core/command.h"
#include "support/argument_reader.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace shell {

// Where a command runs: in the dispatcher's call (on the thread that delivers
// page calls), or as a task on a worker thread so the caller does not wait.
enum class Execution { Synchronous, Task };

// An argument a command declares: its exact key and how it is read (see
// support::ArgumentReader for the texts of a missing or mistyped value).
struct DeclaredArgument {
    enum class Kind { Text, OptionalText, Count, Index, OptionalFlag };
    QString key;
    Kind kind = Kind::Text;
};

// One value read, of the type its kind gives: Text a QString, OptionalText a
// std::optional<QString>, Count a std::uint32_t, Index a std::uint64_t,
// OptionalFlag a std::optional<bool>.
using ArgumentValue = std::variant<QString, std::optional<QString>, std::uint32_t, std::uint64_t, std::optional<bool>>;
using ArgumentValues = std::vector<ArgumentValue>;

// Reads the declared arguments from the body in their order: their values, or
// the rejection text of the first one that cannot be read.
common::Result<ArgumentValues, QString> read_arguments(const QString& command, const support::ArgumentBody& body,
                                                       const std::vector<DeclaredArgument>& declared);

struct CommandRow {
    QString name;  // compared byte for byte
    std::vector<DeclaredArgument> arguments;
    Execution execution = Execution::Synchronous;
    // Answers the call exactly once, through call.responder; gets the values of
    // `arguments`, in their order.
    std::function<void(framework::CommandCall& call, ArgumentValues& values)> body;
};

using CommandTable = std::vector<CommandRow>;

// Declaring a row with a typed body: each declared argument becomes a
// parameter of the body, after the call, of the type its kind gives.
//
//   command_row(QStringLiteral("mail_reveal"), arguments(argument::text(QStringLiteral("path"))),
//               Execution::Synchronous, [](framework::CommandCall& call, QString path) { ... });
template <typename Value>
struct Argument {
    DeclaredArgument declared;
};

namespace argument {
inline Argument<QString> text(QString key) {
    return {{std::move(key), DeclaredArgument::Kind::Text}};
}
inline Argument<std::optional<QString>> optional_text(QString key) {
    return {{std::move(key), DeclaredArgument::Kind::OptionalText}};
}
inline Argument<std::uint32_t> count(QString key) {
    return {{std::move(key), DeclaredArgument::Kind::Count}};
}
inline Argument<std::uint64_t> index(QString key) {
    return {{std::move(key), DeclaredArgument::Kind::Index}};
}
inline Argument<std::optional<bool>> optional_flag(QString key) {
    return {{std::move(key), DeclaredArgument::Kind::OptionalFlag}};
}
}  // namespace argument

template <typename... Values>
struct Arguments {
    std::vector<DeclaredArgument> declared;
};

template <typename... Values>
Arguments<Values...> arguments(Argument<Values>... each) {
    return {{std::move(each.declared)...}};
}

namespace detail {
template <typename... Values, typename Body, std::size_t... Position>
void call_body(const Body& body, framework::CommandCall& call, ArgumentValues& values,
               std::index_sequence<Position...>) {
    body(call, std::move(std::get<Values>(values[Position]))...);
}
}  // namespace detail

template <typename... Values, typename Body>
CommandRow command_row(QString name, Arguments<Values...> declared, Execution execution, Body body) {
    return CommandRow{std::move(name), std::move(declared.declared), execution,
                      [body = std::move(body)](framework::CommandCall& call, ArgumentValues& values) {
                          detail::call_body<Values...>(body, call, values, std::index_sequence_for<Values...>{});
                      }};
}

}  // namespace shell
