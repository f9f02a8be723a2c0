#pragma once

// Reading an Outlook message file (".msg", a compound file) into the viewer's
// model. The reader ends in the same sanitising step as the .eml reader.

#include "viewer/email_view.h"

namespace msg {

// Reads the whole file content. Gives nothing only when the bytes do not open
// as a compound file; once they open, there is always a message (missing or
// unreadable properties take their fallbacks).
viewer::ReadResult read_msg_file(viewer::ByteView bytes);

// The name the viewer's reader choice uses; the same reader.
inline viewer::ReadResult read_msg(viewer::ByteView bytes) {
    return read_msg_file(bytes);
}

}  // namespace msg
