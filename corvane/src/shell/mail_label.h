#pragma once

// The labels of the mailbox windows.

#include <QString>

namespace shell {

// "mail", or "mail-" followed by the decimal text of an unsigned 32-bit
// number (an optional "+", leading zeros allowed). Byte-exact.
bool is_mail_label(const QString& label);

// Only the window "mail" keeps its geometry between runs.
bool keep_state_of(const QString& label);

}  // namespace shell
