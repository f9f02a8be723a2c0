#include "shell/command_table.h"

namespace shell {

namespace {

template <typename Value>
common::Result<ArgumentValue, QString> as_value(support::ArgumentResult<Value> read) {
    if (!read) return common::Failure<QString>{read.error()};
    return ArgumentValue(std::move(read).value());
}

common::Result<ArgumentValue, QString> read_argument(const support::ArgumentReader& reader,
                                                     const DeclaredArgument& argument) {
    switch (argument.kind) {
        case DeclaredArgument::Kind::Text:
            return as_value(reader.text(argument.key));
        case DeclaredArgument::Kind::OptionalText:
            return as_value(reader.optional_text(argument.key));
        case DeclaredArgument::Kind::Count:
            return as_value(reader.count(argument.key));
        case DeclaredArgument::Kind::Index:
            return as_value(reader.index(argument.key));
        case DeclaredArgument::Kind::OptionalFlag:
            break;
    }
    return as_value(reader.optional_flag(argument.key));
}

}  // namespace

common::Result<ArgumentValues, QString> read_arguments(const QString& command, const support::ArgumentBody& body,
                                                       const std::vector<DeclaredArgument>& declared) {
    const support::ArgumentReader reader(command, body);
    ArgumentValues values;
    values.reserve(declared.size());
    for (const DeclaredArgument& argument : declared) {
        auto value = read_argument(reader, argument);
        if (!value) return common::Failure<QString>{value.error()};
        values.push_back(std::move(value).value());
    }
    return values;
}

}  // namespace shell
