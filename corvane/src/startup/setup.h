#pragma once

// The set-up step, once the event loop runs: clears the download work folder,
// takes the launch's mailto: link and listens for later ones, starts the
// background work, holds the launch's files and opens the first windows.

#include <functional>
#include <thread>
#include <vector>

#include "shell/launch_arguments.h"
#include "shell/operations.h"

namespace framework {
class Application;
}

namespace startup {

struct SetupInputs {
    shell::LaunchFiles launch_files;  // from the command line, in argument order
    // Thread bodies started in this order (the update check, the default-app
    // offer); none is waited for here.
    std::vector<std::function<void()>> background_work;
};

// Returns the threads of the background work, which the caller stops and
// joins when the program quits.
std::vector<std::thread> app_setup(framework::Application& app, shell::Operations& operations, SetupInputs inputs);

}  // namespace startup
