#pragma once
// Reading an Internet message file (RFC 5322 with MIME, ".eml") into the viewer's model.

#include "viewer/email_view.h"

namespace email {

// Reads the whole file content. Gives nothing when the bytes hold no message.
viewer::ReadResult read_eml(viewer::ByteView bytes);

}  // namespace email
