/*
 * Runs set-up in a fixed order: the launch's links are read before the listener for later ones is
 * added, the background threads start next, and the first windows open last, from the launch's
 * files and links.
 */
#include "startup/setup.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "framework/core/application.h"
#include "framework/core/deep_links.h"
#include "framework/core/events.h"
#include "shell/routing.h"
#include "shell/work_folder.h"

namespace startup {

std::vector<std::thread> app_setup(framework::Application& app, shell::Operations& operations, SetupInputs inputs) {
    shell::remove_download_work_folder(app.folders().cache);

    const QList<QUrl> launch_links = app.deep_links().current();
    // The handler keeps a reference, so `operations` must outlive it.
    app.events().listen(QString::fromLatin1(framework::deep_link_event), [&operations](const framework::Event& event) {
        shell::on_deep_link(operations, event.payload_json);
    });

    std::vector<std::thread> started;
    for (auto& work : inputs.background_work) {
        // A thread running an empty function would throw std::bad_function_call and end the
        // program.
        if (!work) continue;
        try {
            started.emplace_back(std::move(work));
        } catch (const std::system_error&) {
            // The program goes on without it.
            std::fprintf(stderr, "Zorvik Mail could not start a background task: failed to spawn thread\n");
        }
    }

    shell::open_launch_windows(operations, inputs.launch_files, launch_links);
    return started;
}

}  // namespace startup
