#pragma once
// The entry the viewer shows for a file that no reader can make a message of,
// or that no reader could be asked about, and the file name it is shown under.
// Apart from the readers, so that the program needs no reader to name or fall
// back from a file.

#include "message/email_view.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace viewer {

inline constexpr std::string_view unreadable_email_text = "Zorvik Mail could not read this file as an email.";
inline constexpr std::string_view restart_to_read_text =
    "Zorvik Mail was updated and must be restarted to open messages.";
inline constexpr std::string_view reinstall_to_read_text =
    "Zorvik Mail could not load its message readers. Reinstall Zorvik Mail to open messages.";

// The entry shown for a file that could not be read as an e-mail: the file name as subject
// and unreadable_email_text as the body.
message::OpenedEmail fallback_email(std::string_view file_name);

// The entry shown for every file while the program cannot use its readers
// because an upgrade replaced them with another build's: the file name as
// subject and restart_to_read_text as the body.
message::OpenedEmail restart_to_read_email(std::string_view file_name);

// The entry shown for every file while the program cannot use its readers for
// any other reason (missing, damaged, a library they need missing), which no
// restart mends: the file name as subject and reinstall_to_read_text as the
// body.
message::OpenedEmail reinstall_to_read_email(std::string_view file_name);

// The last component of a path as text (invalid sequences become U+FFFD); "" when none.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace viewer
