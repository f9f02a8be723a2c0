#pragma once

// Marks on the way from the process's start to the first mailbox page, for
// measuring start-up. Off unless the logging category "zorvik.startup" is
// turned on (QT_LOGGING_RULES="zorvik.startup.debug=true"); then each mark
// writes one line to standard error, "zorvik.startup: <nanoseconds> <phase>",
// with the time of the system's monotonic clock, which a benchmark that
// started the program sets beside its own.

namespace startup {

void mark_phase(const char* phase);

}  // namespace startup
