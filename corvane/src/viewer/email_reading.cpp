/*
 * Picks a parser for an e-mail file from its leading bytes alone, runs it, and falls back to an
 * entry made from the file name when the parser returns nothing. The file name plays no part in
 * the choice.
 */
#include "viewer/email_reading.h"

#include "email/read_eml.h"
#include "msg/msg_reader.h"

#include <algorithm>
#include <array>

namespace viewer {

namespace {
constexpr std::array<std::uint8_t, 8> compound_file_signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
}  // namespace

EmailReader choose_reader(message::ByteView bytes) {
    // The size test must come first, because std::equal reads eight bytes from the input without
    // checking its end.
    if (bytes.size() >= compound_file_signature.size() &&
        std::equal(compound_file_signature.begin(), compound_file_signature.end(), bytes.begin())) {
        return EmailReader::outlook_message;
    }
    return EmailReader::mime_message;
}

message::ReadResult read_email(message::ByteView bytes) {
    switch (choose_reader(bytes)) {
        case EmailReader::outlook_message:
            return msg::read_msg(bytes);
        case EmailReader::mime_message:
            return email::read_eml(bytes);
    }
    return std::nullopt;
}

message::OpenedEmail read_email_or_fallback(message::ByteView bytes, std::string_view file_name) {
    if (message::ReadResult email = read_email(bytes)) return std::move(*email);
    return fallback_email(file_name);
}

}  // namespace viewer
