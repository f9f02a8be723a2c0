#pragma once

// Reading an Outlook message file (".msg", a compound file) into the viewer's
// model. The reader ends in the same sanitising step as the .eml reader.

#include "message/email_view.h"

namespace msg {

// Reads the whole file content. Gives nothing only when the bytes do not open
// as a compound file; once they open, there is always a message (missing or
// unreadable properties take their fallbacks).
message::ReadResult read_msg_file(message::ByteView bytes);

// The name the viewer's reader choice uses; the same reader.
inline message::ReadResult read_msg(message::ByteView bytes) {
    return read_msg_file(bytes);
}

}  // namespace msg
