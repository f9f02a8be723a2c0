/*
 * Writes start-up marks with steady-clock times.
 */
#include "startup/startup_phases.h"

#include <QLoggingCategory>

#include <chrono>

namespace startup {

namespace {
// With QtWarningMsg as the lowest level on by default, debug marks stay silent until a rule
// enables them.
Q_LOGGING_CATEGORY(startup_phases, "zorvik.startup", QtWarningMsg)
}  // namespace

void mark_phase(const char* phase) {
    if (!startup_phases().isDebugEnabled()) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    qCDebug(startup_phases, "%lld %s", static_cast<long long>(now.count()), phase);
}

}  // namespace startup
