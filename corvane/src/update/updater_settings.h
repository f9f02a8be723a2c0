#pragma once

// The release check's settings, read from the application configuration.

#include "update/result.h"
#include "update/release_check.h"

namespace config {
struct AppContext;
}

namespace update {

// The release check's settings from the application configuration: the first
// endpoint and the public key of the "updater" plug-in settings, the package
// version as the running version, and the platform names of this build.
Result<UpdaterSettings> updater_settings_from(const config::AppContext& context);

}  // namespace update
