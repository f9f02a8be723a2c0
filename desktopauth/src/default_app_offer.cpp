/*
 * Decides whether to offer becoming the default app and carries out the user's answer. The
 * decision runs from local checks to the slower question put to xdg-mime, and stops at the first
 * one that settles it. Both answers meet in one marker file: remember_not_now writes it,
 * make_default_app removes it, and should_offer_default_app looks only at whether it exists. The
 * xdg-mime calls block the calling thread, each under its own time limit.
 */
#include "desktopauth/default_app_offer.h"

#include "desktopauth/child_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace desktopauth {

namespace {

constexpr std::string_view MARKER_FILE_NAME = "default-app-not-now";
constexpr std::string_view DESKTOP_ENTRY_SUFFIX = ".desktop";

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (char& character : lowered) {
        if (character >= 'A' && character <= 'Z') character = static_cast<char>(character - 'A' + 'a');
    }
    return lowered;
}

bool is_blank(char character) {
    return character == ' ' || character == '\t' || character == '\r' || character == '\v' || character == '\f';
}

// The first line of `text` that holds more than white space, trimmed.
std::optional<std::string> first_non_empty_line(std::string_view text) {
    while (!text.empty()) {
        // Without a line feed, find returns npos and the line runs to the end of the text. The
        // second min keeps remove_prefix within the text in that case. For "\n a.desktop \n" the
        // first pass finds an empty line and the second returns "a.desktop".
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        if (!line.empty()) return std::string(line);
    }
    return std::nullopt;
}

std::string desktop_entry_of(const AppInfo& info) {
    return std::string(info.identifier) + std::string(DESKTOP_ENTRY_SUFFIX);
}

// A link kind such as "mailto" becomes "x-scheme-handler/mailto". Another alternative in
// HandledKind would need its own branch, since std::get throws on a mismatch.
std::string mime_type_of(const HandledKind& kind) {
    if (const auto* file = std::get_if<FileKind>(&kind)) return std::string(file->mime_type);
    return "x-scheme-handler/" + std::string(std::get<SchemeKind>(kind).scheme);
}

std::optional<std::string_view> first_file_mime_type(const AppInfo& info) {
    for (const HandledKind& kind : info.handles) {
        if (const auto* file = std::get_if<FileKind>(&kind)) return file->mime_type;
    }
    return std::nullopt;
}

// Whether the recorded entry is this program's: it begins with the
// identifier, or holds the name without spaces, in any letter case.
bool names_this_program(const AppInfo& info, std::string_view entry) {
    const std::string lowered = ascii_lower(entry);
    // Only the entry is lowered, so the identifier must already be in lower case to match.
    if (lowered.starts_with(info.identifier)) return true;
    // "Zorvik Mail" is searched for as "zorvikmail", which finds an entry like
    // "ZorvikMail.desktop". The name must not be empty, as an empty text is found in every entry.
    return lowered.find(ascii_lower(name_with_spaces_replaced(info.name, ""))) != std::string::npos;
}

std::filesystem::path real_path(const std::filesystem::path& path) {
    std::error_code failed;
    // Resolves symbolic links in the part of the path that exists, so a path whose end is missing
    // still works. On an error the path is only tidied as text.
    std::filesystem::path real = std::filesystem::weakly_canonical(path, failed);
    if (failed) real = path.lexically_normal();
    return real;
}

}  // namespace

std::string name_with_spaces_replaced(std::string_view name, std::string_view replacement) {
    std::string replaced;
    for (const char character : name) {
        if (character == ' ')
            replaced += replacement;
        else
            replaced += character;
    }
    return replaced;
}

std::optional<std::filesystem::path> offer_marker_path(std::string_view name,
                                                       const std::optional<std::filesystem::path>& data_home) {
    if (!data_home) return std::nullopt;
    return *data_home / std::filesystem::path(std::string(name)) / std::filesystem::path(std::string(MARKER_FILE_NAME));
}

std::optional<std::string> user_choice_desktop_entry(std::string_view mime_type) {
    const Result<ProgramOutput> run =
        run_program({"xdg-mime", "query", "default", std::string(mime_type)}, XDG_MIME_TIME_LIMIT);
    if (!run || run.value().exit_code != 0) return std::nullopt;
    return first_non_empty_line(run.value().standard_output);
}

bool is_development_build(const std::filesystem::path& executable, const std::filesystem::path& build_folder) {
    if (build_folder.empty() || executable.empty()) return false;
    std::filesystem::path folder = real_path(build_folder);
    // "/src/build/" ends in an empty component: compare "/src/build".
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    const std::filesystem::path program = real_path(executable);
    auto program_part = program.begin();
    for (const std::filesystem::path& folder_part : folder) {
        // Whole components are compared: "/src/builder/app" is not inside "/src/build", though it
        // begins with the same characters.
        if (program_part == program.end() || *program_part != folder_part) return false;
        ++program_part;
    }
    // The folder itself does not count as lying inside; at least one component must follow.
    return program_part != program.end();
}

bool should_offer_default_app(const AppInfo& info, const OfferSystem& system) {
    // Being set is enough, even to an empty value.
    if (std::getenv(OFFER_OVERRIDE_VARIABLE) != nullptr) return true;
    if (!system.executable || system.executable->empty()) return false;
    if (is_development_build(*system.executable, system.build_folder)) return false;
    if (const auto marker = offer_marker_path(info.name, system.data_home)) {
        std::error_code unreadable;
        // If the check itself fails, exists returns false, so an unreadable marker counts as
        // absent and the decision goes on.
        if (std::filesystem::exists(*marker, unreadable)) return false;
    }
    const std::optional<std::string_view> mime_type = first_file_mime_type(info);
    if (!mime_type) return true;
    const std::optional<std::string> entry = user_choice_desktop_entry(*mime_type);
    // No answer from xdg-mime, whether from a failed run or no recorded choice, leads to the
    // offer.
    if (!entry) return true;
    return !names_this_program(info, *entry);
}

std::string default_app_offer_text(const AppInfo& info) {
    return "This computer opens " + std::string(info.what) + " in another app. Make " + std::string(info.name) +
           " the default?";
}

std::string default_app_success_text(const AppInfo& info) {
    return std::string(info.name) + " is now your default app for " + std::string(info.what) + ".";
}

std::string default_app_failure_text(const AppInfo& info) {
    return std::string(info.name) + " could not become your default app. Choose it for " + std::string(info.what) +
           " in your desktop's settings.";
}

std::string make_default_app(const AppInfo& info, const std::optional<std::filesystem::path>& data_home) {
    const std::string entry = desktop_entry_of(info);
    std::vector<std::string> mime_types;
    for (const HandledKind& kind : info.handles) mime_types.push_back(mime_type_of(kind));

    // One run records the entry for all the types; the read-back below then takes one more run per
    // type, so three handled kinds mean up to four runs in a row.
    std::vector<std::string> command{"xdg-mime", "default", entry};
    command.insert(command.end(), mime_types.begin(), mime_types.end());
    const Result<ProgramOutput> recorded = run_program(command, XDG_MIME_TIME_LIMIT);
    if (!recorded || recorded.value().exit_code != 0) return default_app_failure_text(info);
    // xdg-mime answers 0 also for an entry it cannot find; what counts is
    // what the desktop now reads back.
    for (const std::string& mime_type : mime_types) {
        // An absent choice differs from any entry, so it fails here too. The match is exact,
        // unlike the looser one in names_this_program.
        if (user_choice_desktop_entry(mime_type) != entry) return default_app_failure_text(info);
    }

    if (const auto marker = offer_marker_path(info.name, data_home)) {
        std::error_code ignored;
        // The change is already confirmed, so a marker that is missing or cannot be removed does
        // not alter the answer.
        std::filesystem::remove(*marker, ignored);
    }
    return default_app_success_text(info);
}

void remember_not_now(std::string_view name, const std::optional<std::filesystem::path>& data_home) {
    const auto marker = offer_marker_path(name, data_home);
    if (!marker) return;
    std::error_code ignored;
    // An error here needs no check of its own: without the folder, the open below fails and the
    // function returns.
    std::filesystem::create_directories(marker->parent_path(), ignored);
    const int descriptor = ::open(marker->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    std::size_t written = 0;
    while (written < NOT_NOW_MARKER.size()) {
        // A write may take only part of the text, so the next one resumes after the bytes already
        // written. Giving up midway still leaves the file in place, and its existence is what
        // holds back the offer.
        const ssize_t wrote = ::write(descriptor, NOT_NOW_MARKER.data() + written, NOT_NOW_MARKER.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        written += static_cast<std::size_t>(wrote);
    }
    ::close(descriptor);
}

}  // namespace desktopauth
