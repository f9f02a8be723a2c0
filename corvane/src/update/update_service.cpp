/*
 * Ties the update loop to the running application: it supplies the loop's step, error output and
 * prompt, and stops them when the event loop ends. The state lives in one shared object, held by
 * the service, the thread's body and the quit connection, so it lasts as long as the last of them.
 * The update thread reads it while the main thread may stop it, so the application pointer is
 * guarded by a mutex.
 */
#include "update/update_service.h"

#include "config/identity.h"
#include "framework/core/application.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdio>
#include <mutex>

namespace update {

struct UpdateService::Run {
    Run(framework::Application& app, Result<UpdaterSettings> settings, std::shared_ptr<RestartRequest> restart,
        UpdateSeams& seams)
        : settings(std::move(settings)),
          restart(std::move(restart)),
          step(std::move(seams.step)),
          timings(seams.timings),
          transport(std::move(seams.transport)),
          process(ProcessFacts::of_this_process()),
          app(&app) {}

    StepOutcome run_step() {
        if (step) {
            return step();
        }
        // The callback lets the task ask, while it works, whether the program is quitting.
        return update_task(settings, process, transport, {}, [this] { return stop_signal.stopping(); });
    }

    void prompt(const Installed& installed) {
        // Held through the call to show_message, so that stop() cannot clear `app` between the
        // check and its use.
        std::lock_guard lock(mutex);
        if (app == nullptr) {
            return;
        }
        // The answer comes on the main thread.
        app->show_message(
            update_ready_request(installed.version),
            [restart = restart, program = installed.program,
             door = QPointer<framework::QuitDoor>(&app->quit_door())](const framework::MessageAnswer& answer) {
                // The answer may come after the door is gone; the QPointer is then null and
                // nothing happens.
                if (door) restart_after_update(restart_confirmed(answer), program, restart, *door);
            });
    }

    void stop() {
        {
            std::lock_guard lock(mutex);
            // Cleared before the signals below, so a step that still finishes finds no application
            // to prompt through.
            app = nullptr;
        }
        stop_signal.stop();
        transport.stop();
    }

    const Result<UpdaterSettings> settings;
    const std::shared_ptr<RestartRequest> restart;
    // Empty unless a seam gives one; run_step() then does the real update task.
    const std::function<StepOutcome()> step;
    const UpdateTimings timings;
    StopSignal stop_signal;
    UpdateTransport transport;
    // What the update thread needs of the environment, read on the main
    // thread before the thread starts (which may change the environment).
    const ProcessFacts process;
    std::mutex mutex;
    // Cleared when the event loop ends: the prompt needs it running.
    framework::Application* app;
};

namespace {

TransportOptions with_user_agent(TransportOptions options) {
    options.user_agent = (config::product_name() + QLatin1Char('/') + config::version_text()).toStdString();
    return options;
}

}  // namespace

UpdateService::UpdateService(framework::Application& app, Result<UpdaterSettings> settings,
                             std::shared_ptr<RestartRequest> restart, UpdateSeams seams) {
    if (seams.presenter) {
        app.set_dialog_presenter(std::move(seams.presenter));
    }
    // Replaces any user agent the seams carried, and has to come before Run takes the transport
    // options.
    seams.transport = with_user_agent(std::move(seams.transport));
    run_ = std::make_shared<Run>(app, std::move(settings), std::move(restart), seams);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &app, [run = run_] { run->stop(); });
}

UpdateService::~UpdateService() {
    // Stops again after the event loop's end has done so, and covers a loop that never ran.
    stop();
}

std::function<void()> UpdateService::thread_body() const {
    // The body keeps its own share of the state, so it may outlive the service. The inner
    // callbacks refer to that share, which holds while update_thread() runs.
    return [run = run_] {
        UpdateLoop loop;
        loop.step = [&run] { return run->run_step(); };
        loop.write_error = [](const std::string& line) {
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        };
        loop.prompt = [&run](const Installed& installed) { run->prompt(installed); };
        loop.timings = run->timings;
        update_thread(loop, run->stop_signal);
    };
}

void UpdateService::stop() {
    run_->stop();
}

}  // namespace update
