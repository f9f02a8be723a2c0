#pragma once

// The self-update as the program runs it: its seams and the service that
// starts the update thread.

#include <functional>
#include <memory>

#include "update/result.h"
#include "framework/core/dialogs.h"
#include "update/release_check.h"
#include "update/restart_prompt.h"
#include "update/update_step.h"
#include "update/update_thread.h"
#include "update/update_transport.h"

namespace framework {
class Application;
}

namespace update {

// What a test build of the program replaces in its self-update; the shipped
// program replaces nothing.
struct UpdateSeams {
    // In place of the update attempt against the update host.
    std::function<StepOutcome()> step;
    UpdateTimings timings;
    // Answers the program's dialogs in place of the user.
    std::unique_ptr<framework::DialogPresenter> presenter;
    // Only tests pass one (see TransportOptions::tls).
    TransportOptions transport;
};

// The seams of this executable. The program links the shipped definition,
// which replaces nothing; a test build of the program links its own.
UpdateSeams program_update_seams();

// The program's self-update for one run: the update thread's body with its
// transport, the prompt through the framework's dialogs, and the restart it
// may request. Made on the main thread after the framework's application and
// destroyed before it; the update thread and the transport stop when the
// event loop ends, without holding it up.
class UpdateService {
public:
    UpdateService(framework::Application& app, Result<UpdaterSettings> settings,
                  std::shared_ptr<RestartRequest> restart, UpdateSeams seams = {});
    ~UpdateService();

    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // The body of the update thread, for the set-up step to start once.
    std::function<void()> thread_body() const;

    // Ends the update thread's wait and gives up its requests; the prompt is
    // no longer shown. Called when the event loop ends.
    void stop();

private:
    struct Run;
    std::shared_ptr<Run> run_;
};

}  // namespace update
