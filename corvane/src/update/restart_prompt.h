#pragma once

// Asking the person to restart after an update, and the restart itself once
// the program has wound down.

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/core/dialogs.h"
#include "framework/core/quit_door.h"

namespace update {

// The wish to start the installed program again, kept until the program has
// wound down.
class RestartRequest {
public:
    void request(std::filesystem::path program);
    std::optional<std::filesystem::path> requested() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> program_;
};

// Starts the program again, with the arguments and working folder of this
// launch (the home folder when that folder is gone, or was gone at launch: an
// empty `working_directory`), its restart environment, no descriptor but the
// standard three, and the default handling of the signals that end a program,
// when a restart was requested. It acts when it is destroyed: declare
// it before the Qt application, so that the event loop has ended and the
// framework's application (with its profile and single-instance server) and
// the Qt application are gone by then, and the new process becomes the first
// instance with the profile to itself instead of handing its launch over.
class RestartAfterExit {
public:
    // The arguments and the folder are bytes, as the launch had them: a file
    // name need not be valid UTF-8.
    RestartAfterExit(QByteArrayList arguments, QByteArray working_directory);
    ~RestartAfterExit();

    RestartAfterExit(const RestartAfterExit&) = delete;
    RestartAfterExit& operator=(const RestartAfterExit&) = delete;

    std::shared_ptr<RestartRequest> request() const { return request_; }

private:
    QByteArrayList arguments_;
    QByteArray working_directory_;
    std::shared_ptr<RestartRequest> request_ = std::make_shared<RestartRequest>();
};

// The environment the program starts again with, from this process's
// ("NAME=value" each): without what belonged to this launch (the AppImage
// runtime's APPDIR, APPIMAGE, ARGV0 and OWD, which the new AppImage sets
// afresh, and the activation token this launch used up), and with every entry
// that lies under the old $APPDIR taken out of each variable's list of paths
// (PATH, LD_LIBRARY_PATH, XDG_DATA_DIRS, QT_PLUGIN_PATH...); a variable left
// without entries is dropped. Once the old AppImage's mount is gone, anyone
// may make a folder at its path: the new program must not look there.
QByteArrayList restart_environment(const QByteArrayList& environment);

// The "Update ready" dialog for an installed version: two buttons, no parent
// window, and the text shown as plain text whatever the version holds.
framework::MessageDialogRequest update_ready_request(const std::string& version);

// The answer counts as confirmed when the dialog reports its OK or Yes answer,
// or an answer with the label "Restart now"; anything else, closing the dialog
// included, is not.
bool restart_confirmed(const framework::MessageAnswer& answer);

// The prompt's answer, on the main thread. Confirmed: the program quits
// through the door as a person asked it, whatever windows are open (the pages
// that may object are asked first); once that quit is decided, the restart is
// requested, and the program starts again from `program` after the event loop
// has ended. When a page is kept, the program runs on and no restart is
// requested (the installed version starts next time, as the prompt says); nor
// is one when the end of the session decides the quit meanwhile. Not
// confirmed: nothing.
void restart_after_update(bool confirmed, const std::filesystem::path& program, std::shared_ptr<RestartRequest> restart,
                          framework::QuitDoor& door);

}  // namespace update
