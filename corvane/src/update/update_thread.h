#pragma once

// The update thread: its waits, its steps and how it reports failures.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "update/update_step.h"

namespace update {

inline constexpr std::string_view update_failure_prefix = "Zorvik Mail could not check for an update: ";

// How the update thread waits between its steps.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits for the duration; false when the program is quitting (then at once).
    virtual bool sleep_for(std::chrono::seconds duration) = 0;
    virtual bool stopping() const = 0;
};

// Sleeps on the system's clock until the program quits.
class StopSignal final : public Sleeper {
public:
    bool sleep_for(std::chrono::seconds duration) override;
    bool stopping() const override;
    // Wakes every sleeper; later sleeps end at once.
    void stop();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

struct UpdateTimings {
    // From the start of the thread to the first step.
    std::chrono::seconds first_delay{20};
    // From the end of a step that found nothing or failed to the next one.
    std::chrono::seconds pause{21600};
};

struct UpdateLoop {
    // One update attempt.
    std::function<StepOutcome()> step;
    // Writes one line, line end included, to the error stream.
    std::function<void(const std::string& line)> write_error;
    // Asks the user about an installed update; returns at once.
    std::function<void(const Installed& installed)> prompt;
    UpdateTimings timings;
};

// The body of the update thread: waits, then runs one step after another
// until one installs an update, which is prompted once; a failed step writes
// one line to the error stream. Returns after the prompt, or when the program
// quits.
void update_thread(const UpdateLoop& loop, Sleeper& sleeper);

}  // namespace update
