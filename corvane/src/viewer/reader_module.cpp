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
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& program) {
    std::vector<std::filesystem::path> candidates;
    candidates.push_back((program.parent_path() / ZORVIK_READER_MODULE_FROM_PROGRAM).lexically_normal());
    if (is_inside(program, ZORVIK_BUILD_FOLDER)) candidates.emplace_back(ZORVIK_READER_MODULE_BUILT);
    return candidates;
}

// The module of the program that runs, found from the program's own file;
// without /proc (not mounted) there is none to find, and the reason says so.
HeldReaderModule open_module() {
    std::error_code unknown;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
    if (unknown || program.empty()) {
        HeldReaderModule held;
        held.error = "the program's own file could not be found (/proc/self/exe: " +
                     (unknown ? unknown.message() : std::string("empty")) + ")";
        return held;
    }
    return open_reader_module(module_candidates(program));
}

const HeldReaderModule& held_module() {
    static const HeldReaderModule held = open_module();
    return held;
}

const LoadedReaderModule& reader_module() {
    static const LoadedReaderModule loaded = [] {
        LoadedReaderModule module = load_reader_module(held_module(), reader_module_build_identity);
        if (module.load != ReaderModuleLoad::Loaded)
            std::fprintf(stderr, "Zorvik Mail could not load its message readers: %s\n", module.error.c_str());
        return module;
    }();
    return loaded;
}

}  // namespace

HeldReaderModule open_reader_module(const std::vector<std::filesystem::path>& candidates) {
    HeldReaderModule held;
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

LoadedReaderModule load_reader_module(const HeldReaderModule& held, std::string_view identity) {
    LoadedReaderModule loaded;
    if (held.descriptor < 0) {
        loaded.error = held.error;
        return loaded;
    }
    const BuildIdentity found = build_identity(held.descriptor);
    if (!found) {
        loaded.error = held.path.string() + " " + found.error();
        return loaded;
    }
    if (*found != identity) {
        loaded.load = ReaderModuleLoad::OfAnotherBuild;
        loaded.error = held.path.string() + " is of another build (build identity " + *found + ", this program's is " +
                       std::string(identity) + ")";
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
    if (loaded.entry == nullptr) {
        loaded.error = held.path.string() + " has no message reader";
        return loaded;
    }
    loaded.load = ReaderModuleLoad::Loaded;
    return loaded;
}

void hold_reader_module() {
    held_module();
}

message::OpenedEmail read_email_or_fallback_in_module(message::ByteView bytes, std::string_view file_name) {
    const LoadedReaderModule& module = reader_module();
    if (module.load == ReaderModuleLoad::OfAnotherBuild) return restart_to_read_email(file_name);
    if (module.load != ReaderModuleLoad::Loaded) return reinstall_to_read_email(file_name);
    message::OpenedEmail email;
    module.entry(bytes.data(), bytes.size(), file_name.data(), file_name.size(), &email);
    return email;
}

}  // namespace viewer
