#pragma once
// Reading an Internet message file (RFC 5322 with MIME, ".eml") into the viewer's model.

#include "message/email_view.h"

namespace email {

// Reads the whole file content. Gives nothing when the bytes hold no message.
message::ReadResult read_eml(message::ByteView bytes);

}  // namespace email
