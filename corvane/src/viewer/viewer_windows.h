#pragma once
// Viewer windows: one per opened e-mail file, on the embedded viewer page,
// with a navigation guard and a new-window handler that hand every address
// outside the page to the external-link opener, the program's download hook
// for the saves of its context menu, and a close handler that forgets the
// window's message.

#include "framework/core/web_window.h"
#include "shell/external_links.h"
#include "viewer/emails.h"
#include "viewer/viewer_commands.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace framework {
class Application;
}

namespace viewer {

// True for the program's own pages (the local origin's scheme) and "about"
// pages, which the page's body frame needs. Any other address goes to the
// opener (which opens only its own few schemes) and is refused: the window
// stays on its page.
bool viewer_navigation_guard(const QUrl& url, shell::ExternalOpener& opener);

// A request for a new window (every link in the message body makes one): the
// address goes to the opener; no window is created.
void viewer_new_window(const QUrl& url, shell::ExternalOpener& opener);

// The download hook of a window.
using DownloadHandler = std::function<bool(framework::WebWindow* window, framework::DownloadEvent& event)>;

// The settings of a viewer window: the viewer page, 820 by 760 (at least 420
// by 360), a private profile kept in memory, focused, the two handlers and the
// download hook.
framework::WindowOptions viewer_window_options(const QString& label, const QString& title,
                                               std::shared_ptr<shell::ExternalOpener> opener,
                                               DownloadHandler download_handler = {});

// Opens viewer windows over the framework and serves their page.
class EmailViewer {
public:
    EmailViewer(framework::Application& app, std::shared_ptr<Emails> emails,
                std::shared_ptr<shell::ExternalOpener> opener);

    // The opener over real windows: true when at least one window was built.
    // Main thread.
    bool open_email_viewer(const std::vector<std::filesystem::path>& paths);

    // Builds one window (white behind the page) and forgets its message when
    // the window is destroyed; false when the framework refused to build it.
    bool build_window(const QString& label, const QString& title);

    // The viewer page's commands, for the dispatcher.
    shell::CommandTable commands();

    // The download hook of the windows built from now on: "Save image",
    // "Save link" and "Save page" of their context menu.
    void set_download_handler(DownloadHandler handler) { download_handler_ = std::move(handler); }

private:
    framework::Application& app_;
    std::shared_ptr<Emails> emails_;
    std::shared_ptr<shell::ExternalOpener> opener_;
    DownloadHandler download_handler_;
};

}  // namespace viewer
