#pragma once
// The message readers live in a module of their own, loaded the first time a
// message is read: the libraries they bring (GMime with the dozen it loads,
// gumbo) then cost the program's start nothing.

#include "message/email_view.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace viewer {

// The module's one entry: the message of the bytes, or the fallback entry
// under the file name, written to `email`.
using ReaderModuleEntry = void (*)(const std::uint8_t* bytes, std::size_t size, const char* file_name,
                                   std::size_t file_name_size, message::OpenedEmail* email);
inline constexpr char reader_module_entry_name[] = "zorvik_mail_read_email";

// The message, or the fallback entry when no reader could make one. Loads the
// module on the first call; when it cannot be loaded, every file gets the
// fallback entry and the reason goes to standard error once.
message::OpenedEmail read_email_or_fallback_in_module(message::ByteView bytes, std::string_view file_name);

}  // namespace viewer
