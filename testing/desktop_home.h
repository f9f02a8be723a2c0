#pragma once

// A desktop home of its own for tests of the default-app offer (the sign-in
// library's and the program's): HOME, the XDG folders, PATH and the desktop
// variables point into a temporary folder, and xdg-mime runs through a small
// wrapper that notes each call. Everything it changed is put back when it
// goes.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "testing/files.h"

class DesktopHome {
public:
    DesktopHome();
    ~DesktopHome();
    DesktopHome(const DesktopHome&) = delete;
    DesktopHome& operator=(const DesktopHome&) = delete;

    bool ready() const { return ready_; }

    std::filesystem::path root() const { return root_; }
    std::filesystem::path bin() const { return root_ / "bin"; }
    std::filesystem::path config_home() const { return root_ / "config"; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path marker() const { return data_home() / "Zorvik Mail" / "default-app-not-now"; }
    // The PATH that finds the wrapper, then the system's tools.
    std::string search_path() const;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

    // xdg-mime itself, each call noted; or a script of the test's own.
    void use_real_xdg_mime();
    void use_xdg_mime(const std::string& body);
    // The arguments of each noted call, one line each.
    std::string xdg_mime_calls() const;

    // A desktop entry under the data folder's applications/ that opens mail.
    void install_entry(const std::string& entry);
    // The user's choice of default apps, by MIME type.
    void choose(const std::map<std::string, std::string>& defaults);

private:
    void remember(const std::string& name);

    std::filesystem::path root_;
    bool ready_ = false;
    std::map<std::string, std::optional<std::string>> saved_;
};
