#include "viewer/reader_module.h"

#include "viewer/email_fallback.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace viewer {

namespace {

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
    candidates.push_back(program.parent_path() / ZORVIK_READER_MODULE_FROM_PROGRAM);
    if (is_inside(program, ZORVIK_BUILD_FOLDER)) candidates.emplace_back(ZORVIK_READER_MODULE_BUILT);
    return candidates;
}

LoadedModule load_module() {
    LoadedModule loaded;
    for (const std::filesystem::path& candidate : module_candidates()) {
        std::error_code unreadable;
        if (!std::filesystem::exists(candidate, unreadable)) continue;
        // Loaded for the rest of the run: never closed.
        void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            loaded.error = reason != nullptr ? reason : candidate.string() + " could not be loaded";
            return loaded;
        }
        loaded.entry = reinterpret_cast<ReaderModuleEntry>(dlsym(handle, reader_module_entry_name));
        if (loaded.entry == nullptr) loaded.error = candidate.string() + " has no message reader";
        return loaded;
    }
    loaded.error =
        "the module " + std::filesystem::path(ZORVIK_READER_MODULE_FROM_PROGRAM).filename().string() + " is missing";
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

message::OpenedEmail read_email_or_fallback_in_module(message::ByteView bytes, std::string_view file_name) {
    const LoadedModule& module = reader_module();
    if (module.entry == nullptr) return fallback_email(file_name);
    message::OpenedEmail email;
    module.entry(bytes.data(), bytes.size(), file_name.data(), file_name.size(), &email);
    return email;
}

}  // namespace viewer
