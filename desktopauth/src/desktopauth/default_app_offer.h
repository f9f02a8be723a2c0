#pragma once

// The offer to become the user's default app for emails and email links: the
// program's record of what it opens, the decision whether to offer, the texts,
// and the two answers. The desktop's choice of default apps is the
// freedesktop mimeapps.list, read and written through `xdg-mime`.

#include "desktopauth/app_identity.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace desktopauth {

// A kind of file the program opens.
struct FileKind {
    std::string_view extension;  // without the leading dot
    std::string_view type_id;
    std::string_view mime_type;
};

// A kind of link the program opens.
struct SchemeKind {
    std::string_view scheme;  // without the colon
};

using HandledKind = std::variant<FileKind, SchemeKind>;

struct AppInfo {
    std::string_view name;
    std::string_view identifier;  // also the desktop entry's name, without ".desktop"
    std::string_view package_name;
    std::string_view what;  // the words for what the program opens
    std::span<const HandledKind> handles;
};

inline constexpr HandledKind APP_HANDLES[] = {
    FileKind{"msg", "com.microsoft.outlook.msg", "application/vnd.ms-outlook"},
    FileKind{"eml", "com.apple.mail.email", "message/rfc822"},
    SchemeKind{"mailto"},
};

inline constexpr AppInfo APP_INFO = {
    APP_NAME, "io.zorvik.mail", "zorvik-corvane", "emails and email links", APP_HANDLES,
};

// The environment variable that makes the offer whatever else holds.
inline constexpr const char* OFFER_OVERRIDE_VARIABLE = "ZORVIK_DEFAULT_APP_OFFER";

// How long one run of `xdg-mime` may take.
inline constexpr std::chrono::milliseconds XDG_MIME_TIME_LIMIT{5000};

// What the decision and the answers read of the running system.
struct OfferSystem {
    // The folder that holds the program's per-user data folder (the page
    // log's), none when there is no such folder: then there is no marker.
    std::optional<std::filesystem::path> data_home;
    // The real path of the running executable; none when it is unknown.
    std::optional<std::filesystem::path> executable;
    // The build folder of a development build; empty for none.
    std::filesystem::path build_folder;
};

// `name` with every space (code 32) replaced by `replacement`.
std::string name_with_spaces_replaced(std::string_view name, std::string_view replacement);

// "<data home>/<name>/default-app-not-now", or none without a data home.
std::optional<std::filesystem::path> offer_marker_path(std::string_view name,
                                                       const std::optional<std::filesystem::path>& data_home);

// The desktop entry that the user's default apps name for `mime_type`, as
// `xdg-mime query default` prints it (its first non-empty line, trimmed), or
// none when it names nothing, is missing, fails or does not finish in time.
std::optional<std::string> user_choice_desktop_entry(std::string_view mime_type);

// True when `executable` lies inside `build_folder`, compared by path
// components after both are made real paths.
bool is_development_build(const std::filesystem::path& executable, const std::filesystem::path& build_folder);

// Whether to offer: always with the override variable set (nothing else is
// looked at); never for an unknown executable or a development build, nor
// once the marker exists, nor when the user's choice for the first handled
// file kind's MIME type is this program's desktop entry.
bool should_offer_default_app(const AppInfo& info, const OfferSystem& system);

// "This computer opens <what> in another app. Make <name> the default?"
std::string default_app_offer_text(const AppInfo& info);

// "<name> is now your default app for <what>."
std::string default_app_success_text(const AppInfo& info);

// "<name> could not become your default app. Choose it for <what> in your
// desktop's settings."
std::string default_app_failure_text(const AppInfo& info);

// "Make default": records the program's desktop entry as the user's default
// for every handled kind with `xdg-mime default`, then reads each choice back.
// Only when that exited 0 and every read-back names the entry is the marker
// deleted and the success text returned; otherwise the failure text, and the
// marker stays.
std::string make_default_app(const AppInfo& info, const std::optional<std::filesystem::path>& data_home);

// "Not now": writes the marker ("Not now" and a line feed), creating its
// folder. Every failure is ignored.
void remember_not_now(std::string_view name, const std::optional<std::filesystem::path>& data_home);

// The marker's content.
inline constexpr std::string_view NOT_NOW_MARKER = "Not now\n";

}  // namespace desktopauth
