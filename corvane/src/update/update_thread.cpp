/*
 * Repeats update steps with waits between them, while StopSignal's mutex-guarded flag carries a
 * quit from stop() to the loop, both during a wait and right after a step.
 */
#include "update/update_thread.h"

namespace update {

bool StopSignal::sleep_for(std::chrono::seconds duration) {
    std::unique_lock lock(mutex_);
    // wait_for returns the flag itself, hence the negation: a full wait gives true, and a flag
    // already set gives false without waiting.
    return !changed_.wait_for(lock, duration, [this] { return stopped_; });
}

bool StopSignal::stopping() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void StopSignal::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
}

void update_thread(const UpdateLoop& loop, Sleeper& sleeper) {
    if (!sleeper.sleep_for(loop.timings.first_delay)) {
        return;
    }
    while (true) {
        const StepOutcome outcome = loop.step();
        // A step cut short because the program quits is no failure to report.
        if (sleeper.stopping()) {
            return;
        }
        if (!outcome) {
            loop.write_error(std::string(update_failure_prefix) + outcome.error() + '\n');
        } else if (outcome->has_value()) {
            loop.prompt(**outcome);
            return;
        }
        if (!sleeper.sleep_for(loop.timings.pause)) {
            return;
        }
    }
}

}  // namespace update
