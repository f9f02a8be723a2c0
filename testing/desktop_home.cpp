/*
 * Builds a temporary desktop for a test, in which a script ahead of the system's tools on PATH
 * answers for xdg-mime. Environment changes go through set() and unset(), which call remember()
 * first, and the destructor puts back what was saved there before it removes the folder. Check
 * ready() after construction: it stays false when /usr/bin/xdg-mime is absent or the folder cannot
 * be made.
 */
#include "testing/desktop_home.h"

#include "testing/files.h"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const XDG_MIME = "/usr/bin/xdg-mime";

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

DesktopHome::DesktopHome() {
    std::string pattern = (fs::temp_directory_path() / "default-app-XXXXXX").string();
    // mkdtemp fills in the X's of pattern in place. Returning here leaves root_ empty and the
    // environment untouched.
    if (!fs::exists(XDG_MIME) || mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directories(bin());
    // The desktop entry's Exec names zorvik-mail, which xdg-mime looks up.
    fs::create_symlink("/bin/true", bin() / "zorvik-mail");
    use_real_xdg_mime();

    set("HOME", (root_ / "home").string());
    set("XDG_CONFIG_HOME", config_home().string());
    set("XDG_DATA_HOME", data_home().string());
    set("XDG_CONFIG_DIRS", (root_ / "etc").string());
    set("XDG_DATA_DIRS", (root_ / "share").string());
    set("PATH", search_path());
    // Left set, the variables of the session that runs the tests would steer which desktop's tools
    // xdg-mime uses.
    for (const char* name : {"ZORVIK_DEFAULT_APP_OFFER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID"})
        unset(name);
    ready_ = true;
}

DesktopHome::~DesktopHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
}

std::string DesktopHome::search_path() const {
    return bin().string() + ":/usr/bin:/bin";
}

void DesktopHome::set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
}

void DesktopHome::unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
}

void DesktopHome::remember(const std::string& name) {
    // Only the value from before the first change is kept: after set("PATH", a) and set("PATH", b)
    // the destructor still restores what stood before a.
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    // An empty optional marks a variable that did not exist, so it is unset again rather than
    // restored as an empty string.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void DesktopHome::use_real_xdg_mime() {
    const fs::path log = root_ / "xdg-mime.log";
    // The real tool is called by its full path, because a lookup on PATH would find this wrapper
    // again. With exec its exit status reaches the caller unchanged.
    write_script(bin() / "xdg-mime", "echo \"$*\" >> '" + log.string() + "'\nexec " + XDG_MIME + " \"$@\"\n");
}

void DesktopHome::use_xdg_mime(const std::string& body) {
    // This overwrites the logging wrapper, so later calls are noted only if the body does so
    // itself.
    write_script(bin() / "xdg-mime", body);
}

std::string DesktopHome::xdg_mime_calls() const {
    const fs::path log = root_ / "xdg-mime.log";
    return fs::exists(log) ? read_file(log) : std::string();
}

void DesktopHome::install_entry(const std::string& entry) {
    write_file(data_home() / "applications" / entry,
               "[Desktop Entry]\nType=Application\nName=Mail\nExec=zorvik-mail %u\n"
               "MimeType=x-scheme-handler/mailto;message/rfc822;application/vnd.ms-outlook;\n");
}

void DesktopHome::choose(const std::map<std::string, std::string>& defaults) {
    std::string list = "[Default Applications]\n";
    for (const auto& [type, entry] : defaults) list += type + "=" + entry + "\n";
    // The list is replaced whole, so types left out of a later call lose their default.
    write_file(config_home() / "mimeapps.list", list);
}
