#pragma once

// The running AppImage: finding it and installing a verified update over it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/result.h"

namespace update {

class VerifiedPackage;

inline constexpr std::string_view not_an_appimage_text =
    "This copy of Zorvik Mail is not an AppImage, so it is updated the way it was installed.";
inline constexpr std::string_view invalid_package_format_text = "invalid updater binary format";

// What decides whether this process runs as an AppImage: the two variables
// that the AppImage runtime sets, and the program file that is running.
struct ProcessFacts {
    std::optional<std::string> appimage;  // $APPIMAGE: the AppImage file
    std::optional<std::string> appdir;    // $APPDIR: where its contents are mounted
    std::filesystem::path executable;     // the running program (/proc/self/exe)

    static ProcessFacts of_this_process();
};

// Whether `path` lies inside the folder `folder`, component by component
// (both in the same form, canonical or lexically normal, the folder without a
// trailing separator).
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The AppImage file that this process runs from, checked for an update: it
// runs as an AppImage when $APPIMAGE names a regular file and the running
// program lies inside $APPDIR. Other AppImages pass both variables on to the
// programs they start, so a copy installed elsewhere and started from one
// never takes that AppImage for its own. The folder of the AppImage must be
// writable, since the update is written beside it.
Result<std::filesystem::path> running_appimage(const ProcessFacts& facts);

// An ELF file with the AppImage magic ("AI", then the type 2) at offset 8.
bool is_appimage(std::span<const std::uint8_t> bytes);

inline constexpr std::string_view install_stopped_text = "Zorvik Mail quit before the update was written.";

// Asked while the update is written: true gives the writing up.
using StopQuery = std::function<bool()>;

// Replaces the AppImage `target` by the verified package, which must itself be
// an AppImage. Update files left beside the target by an earlier run that
// ended while it wrote one are removed first. The package is written to a new
// file beside the target (owner only while it is written), flushed to disk,
// given the target's mode and renamed over the target; then the folder is
// flushed. Nothing is left behind when this fails or when `stopping` answers
// true while the file is written (the program quits), and the target is then
// unchanged.
Status install_appimage(const VerifiedPackage& package, const std::filesystem::path& target,
                        const StopQuery& stopping = {});

// The replacement step of install_appimage, for any bytes.
Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                    const StopQuery& stopping = {});

// The name pattern of the update files written beside `target`:
// ".<name>.update-" followed by six characters.
bool is_update_file_of(const std::filesystem::path& target, const std::filesystem::path& candidate);

}  // namespace update
