#include "viewer/reader_module.h"

#include "viewer/build_identity.h"
#include "viewer/email_fallback.h"
#include "viewer/reader_module_identity.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace viewer {

namespace {

// The module's file as the program found it when it started.
struct HeldModule {
    int descriptor = -1;
    std::filesystem::path path;
    std::string error;
};

struct LoadedModule {
    ReaderModuleEntry entry = nullptr;
    std::string error;
};

// True when the path lies inside the folder.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return folder_end == folder.end();
}

// Where the module is: beside an installed program (its library folder); for
// a program run from this build's folder (the program, its tests and
// benchmarks), where this build put it. An installed program never loads code
// from the folder it was built in, which need not exist, or be anyone's, where
// it runs.
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> candidates;
    std::error_code unknown;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (unknown || program.empty()) return candidates;
    candidates.push_back((program.parent_path() / ZORVIK_READER_MODULE_FROM_PROGRAM).lexically_normal());
    if (is_inside(program, ZORVIK_BUILD_FOLDER)) candidates.emplace_back(ZORVIK_READER_MODULE_BUILT);
    return candidates;
}

// The first candidate that is there, open for the rest of the run: the file
// stays what it was, whatever is later put at its path.
HeldModule open_module() {
    HeldModule held;
    const std::vector<std::filesystem::path> candidates = module_candidates();
    for (const std::filesystem::path& candidate : candidates) {
        held.descriptor = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
        if (held.descriptor >= 0) {
            held.path = candidate;
            return held;
        }
        if (errno == ENOENT) continue;
        held.error = candidate.string() + " could not be opened: " + std::strerror(errno);
        return held;
    }
    held.error = (candidates.empty() ? std::filesystem::path(ZORVIK_READER_MODULE_FROM_PROGRAM).filename().string()
                                     : candidates.front().string()) +
                 " is missing";
    return held;
}

const HeldModule& held_module() {
    static const HeldModule held = open_module();
    return held;
}

LoadedModule load_module() {
    LoadedModule loaded;
    const HeldModule& held = held_module();
    if (held.descriptor < 0) {
        loaded.error = held.error;
        return loaded;
    }
    const BuildIdentity identity = build_identity(held.descriptor);
    if (!identity) {
        loaded.error = held.path.string() + " " + identity.error();
        return loaded;
    }
    if (*identity != reader_module_build_identity) {
        loaded.error = held.path.string() + " is of another build (build identity " + *identity +
                       ", this program's is " + reader_module_build_identity + ")";
        return loaded;
    }
    // The held file itself, not whatever its path names by now. Loaded for the
    // rest of the run: never closed.
    const std::string held_file = "/proc/self/fd/" + std::to_string(held.descriptor);
    void* handle = dlopen(held_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loaded.error = held.path.string() + " could not be loaded: " + (reason != nullptr ? reason : "unknown error");
        return loaded;
    }
    loaded.entry = reinterpret_cast<ReaderModuleEntry>(dlsym(handle, reader_module_entry_name));
    if (loaded.entry == nullptr) loaded.error = held.path.string() + " has no message reader";
    return loaded;
}

const LoadedModule& reader_module() {
    static const LoadedModule loaded = [] {
        LoadedModule module = load_module();
        if (module.entry == nullptr)
            std::fprintf(stderr, "Zorvik Mail could not load its message readers: %s\n", module.error.c_str());
        return module;
    }();
    return loaded;
}

}  // namespace

void hold_reader_module() {
    held_module();
}

message::OpenedEmail read_email_or_fallback_in_module(message::ByteView bytes, std::string_view file_name) {
    const LoadedModule& module = reader_module();
    if (module.entry == nullptr) return restart_to_read_email(file_name);
    message::OpenedEmail email;
    module.entry(bytes.data(), bytes.size(), file_name.data(), file_name.size(), &email);
    return email;
}

}  // namespace viewer
