#pragma once
// The application object of the window framework: windows by label, the page
// API and its command path, events, dialogs, shared state, single instance,
// deep links, window geometry and the quit door. Knows nothing of what the
// application does.

#include "framework/core/asset_provider.h"
#include "framework/core/command.h"
#include "framework/core/deep_links.h"
#include "framework/core/dialogs.h"
#include "framework/core/events.h"
#include "framework/core/file_dialogs.h"
#include "framework/core/quit_door.h"
#include "framework/core/result.h"
#include "framework/core/single_instance.h"
#include "framework/core/state_registry.h"
#include "framework/core/user_folders.h"
#include "framework/core/web_window.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class QWebEngineProfile;

namespace framework {

struct ApplicationShared;

struct ApplicationSettings {
    AppIdentity identity;
    // Schemes of launch links, lower case (e.g. {"mailto"}).
    QStringList deep_link_schemes;
    // What the local origin serves; none serves nothing.
    std::shared_ptr<const AssetProvider> assets;
    // Judges every page call. None refuses every call.
    std::shared_ptr<const CommandCheck> check;
    // Windows whose geometry is kept in ".window-state.json" (config folder).
    std::function<bool(const QString& label)> keep_window_state;
    // Storage name of the persistent profile; empty: the identifier.
    QString persistent_profile_name;
};

class Application : public QObject {
    Q_OBJECT
public:
    // Registers the local scheme; call before QApplication is constructed.
    static void register_schemes();

    // Construct after QApplication, on the main thread; one per process.
    explicit Application(ApplicationSettings settings);
    ~Application() override;
    static Application* instance();

    const ApplicationSettings& settings() const;
    ResolvedFolders folders() const;

    // Single instance. HandedOver: a running instance got this launch; return
    // 0 from main without building anything. First: later launches arrive at
    // the handler of on_second_instance, after the deep-link facility has
    // looked at them (and emitted "deep-link://new-url" when they carry a link).
    // The launch waits for a running instance until the deadline.
    Result<SingleInstance::Role> claim_single_instance(const QByteArrayList& command_line,
                                                       const QByteArray& working_directory, QDeadlineTimer deadline);
    void on_second_instance(std::function<void(const SecondLaunch&)> handler);
    DeepLinks& deep_links();

    void set_command_handler(CommandHandler handler);
    StateRegistry& state();
    EventHub& events();

    // Dialogs. The presenter is the seam (tests install their own). show_message
    // is safe from any thread; done runs on the main thread.
    void set_dialog_presenter(std::unique_ptr<DialogPresenter> presenter);
    void show_message(const MessageDialogRequest& request, std::function<void(MessageAnswer)> done = {});

    // File dialogs, with their own presenter (the seam). Safe from any thread and
    // never blocking the caller: done runs on the main thread with the chosen
    // local path, or none when the dialog was cancelled or its answer is not a
    // local file.
    void set_file_dialog_presenter(std::unique_ptr<FileDialogPresenter> presenter);
    void ask_save_file(const SaveFileRequest& request, std::function<void(std::optional<QString>)> done);
    void ask_folder(const FolderRequest& request, std::function<void(std::optional<QString>)> done);

    // Windows (main thread). Fails when the label is taken or empty.
    Result<WebWindow*> build_window(WindowOptions options);
    WebWindow* window(const QString& label) const;  // null when none
    QList<WebWindow*> windows() const;              // in order of creation
    // From any thread: runs the task on the main thread when the window exists.
    void with_window(const QString& label, std::function<void(WebWindow&)> task);
    // Called for every window right after it is built (e.g. to add a menu bar).
    void set_window_decorator(std::function<void(WebWindow&)> decorator);

    // Before a quit that a person asked for: the page of each window built
    // with ClosingAsks::Page is asked in turn, in order of creation (see
    // WebWindow::ask_page_to_close); a window built meanwhile is asked too.
    // `done` hears Close when every one agreed: the windows stay as they are
    // for the quit. It hears Keep when the person stayed on a page: its window
    // and those not asked yet stay, and the windows whose pages agreed close.
    // Other windows are not asked.
    void ask_windows_before_quit(std::function<void(CloseAnswer)> done);

    // The one way out (main thread): every quit goes through it. A quit that a
    // person asked for asks the windows first (ask_windows_before_quit); the
    // close of the last window is such a quit. A quit event sent to the
    // application (the desktop session manager's "die", QCoreApplication::quit)
    // is the end of the session, which asks nothing (see session_end.h). Once
    // a quit is decided, the single instance stops taking launches, and then
    // the event loop ends.
    QuitDoor& quit_door();

    QWebEngineProfile* persistent_profile();

    // Ends the downloads in flight while their handlers are still there: each
    // running download is cancelled and reported finished (failed) to its
    // window's download handler, one that completed meanwhile is reported as
    // completed, and no handler hears of any of them again. For quitting,
    // before whatever the handlers reach goes; the destructor only cuts the
    // handlers off.
    void end_downloads();

    // At the end of the desktop session, before anything is torn down: every
    // window's page ends as a browser ends its pages then, without running
    // its script again (no pagehide, unload or visibilitychange handler; see
    // page_end.h). What the pages stored is written to disk when the profiles
    // go, as at any quit. The windows stay until they are torn down. A quit
    // the person chose does not call this: its pages are left as any page is
    // left.
    void end_pages_without_unloading();

    // Runs setup once the event loop has started, then the loop; returns its
    // exit code. Window geometry is written when the loop ends.
    int run(std::function<void()> setup = {});

signals:
    void window_built(framework::WebWindow* window);
    void window_closed(const QString& label);

private:
    QWebEngineProfile* profile_for(ProfileChoice choice);
    void ask_file(std::function<void(FileDialogPresenter&, std::function<void(FileDialogAnswer)>)> ask,
                  std::function<void(std::optional<QString>)> done);
    std::unique_ptr<ApplicationShared> d_;
};

}  // namespace framework
