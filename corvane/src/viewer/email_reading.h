#pragma once
// Reading an e-mail file the way the viewer does: the reader is chosen by the file's first
// eight bytes, and a file that no reader can make a message of gets a fallback entry.

#include "message/email_view.h"
#include "viewer/email_fallback.h"

#include <string_view>

namespace viewer {

enum class EmailReader { outlook_message, mime_message };

// The compound-file signature (D0 CF 11 E0 A1 B1 1A E1) picks the Outlook reader, whatever
// the file's extension; everything else, shorter files included, is read as MIME.
EmailReader choose_reader(message::ByteView bytes);

// The chosen reader's result: nothing when the bytes hold no message.
message::ReadResult read_email(message::ByteView bytes);

// The message, or the fallback entry when no reader could make one.
message::OpenedEmail read_email_or_fallback(message::ByteView bytes, std::string_view file_name);

}  // namespace viewer
