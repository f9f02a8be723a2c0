#pragma once

// One update step: check, download, verify and install.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/appimage.h"
#include "update/result.h"
#include "update/release_check.h"

namespace update {

class UpdateTransport;

// A newer release was downloaded, verified and installed over the AppImage.
struct Installed {
    // The announced version, as the update host wrote it.
    std::string version;
    // The AppImage file that now holds the new release.
    std::filesystem::path program;
};

// The outcome of one update attempt: the installed update, none when the
// endpoint offers nothing newer, or why the attempt failed.
using StepOutcome = Result<std::optional<Installed>>;

// The most bytes an answer of the update host may have.
struct UpdateLimits {
    std::uint64_t manifest = std::uint64_t{1} << 20;
    std::uint64_t package = std::uint64_t{512} << 20;
};

// One complete update attempt: makes the release check from the settings and
// finds the AppImage that runs (both before any request), asks the endpoint
// for a release, downloads a newer one, verifies it and installs it. The first
// failure ends the attempt; nothing is kept from one attempt to the next, and
// a failed attempt leaves no file behind.
//
// `stopping` is asked while the update is written beside the AppImage: the
// program quits, and the attempt gives up without leaving a file.
StepOutcome update_task(const Result<UpdaterSettings>& settings, const ProcessFacts& process,
                        UpdateTransport& transport, const UpdateLimits& limits = {}, const StopQuery& stopping = {});

}  // namespace update
