/*
 * Runs a desktop application whose windows show web pages: it builds the windows, carries events
 * and dialogs to the main thread, follows downloads, and asks the pages before a quit. One shared
 * state object holds the windows, profiles, handlers and helpers that these parts use. Calls from
 * elsewhere are posted to the main thread and check there whether the application still exists. A
 * page gets its scripts, bridge and handlers before its first navigation, and on the way out pages
 * go before profiles and profiles before windows.
 */
#include "framework/core/application.h"

#include "framework/core/application_private.h"
#include "framework/core/bridge.h"
#include "framework/core/display_end.h"
#include "framework/text/json_text.h"
#include "framework/core/local_origin.h"
#include "framework/core/main_thread.h"
#include "framework/core/page_api.h"
#include "framework/core/page_close.h"
#include "framework/core/page_end.h"
#include "framework/core/scheme_handler.h"
#include "framework/core/session_end.h"
#include "framework/core/window_open_script.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>

namespace framework {

// ---------------------------------------------------------------- events

class EventHubImpl final : public EventHub {
public:
    // The hub belongs to the shared state it points back to, so the pointer lasts as long as the
    // hub.
    explicit EventHubImpl(ApplicationShared* shared) : shared_(shared) {}

    // Can be called from any thread. Identifiers count up from 1 and are not given out again after
    // unlisten, so a stale one cannot remove somebody else's listener.
    EventListenerId listen(const QString& name, EventListener listener) override {
        std::lock_guard lock(mutex_);
        const EventListenerId id = ++last_id_;
        listeners_.push_back({id, name, std::make_shared<EventListener>(std::move(listener))});
        return id;
    }

    // An unknown identifier changes nothing. A delivery that has already collected its listeners
    // still calls this one, because it holds its own reference.
    void unlisten(EventListenerId id) override {
        std::lock_guard lock(mutex_);
        listeners_.erase(
            std::remove_if(listeners_.begin(), listeners_.end(), [id](const Entry& entry) { return entry.id == id; }),
            listeners_.end());
    }

    void emit_all(const QString& name, const QByteArray& payload_json) override {
        emit_event(std::nullopt, name, payload_json);
    }

    // The label narrows down the windows only. Listeners registered in the program hear the event
    // whatever window it is meant for.
    void emit_to(const QString& window_label, const QString& name, const QByteArray& payload_json) override {
        emit_event(window_label, name, payload_json);
    }

private:
    struct Entry {
        EventListenerId id;
        QString name;
        std::shared_ptr<EventListener> listener;
    };

    // Both ways of emitting end here, and no target means every window. The event is checked on
    // the calling thread and delivered on the main thread, first to the program's listeners and
    // then to the pages.
    void emit_event(std::optional<QString> target, const QString& name, const QByteArray& payload_json) {
        // Text that is not a JSON value is dropped without a word to the caller, so no page ever
        // gets a payload it cannot read.
        if (!is_json_value(payload_json)) return;
        const QByteArray payload = payload_json.trimmed();
        QPointer<Application> alive(shared_->application);
        // The hub goes away together with the application, so the guard has to be tested before
        // anything is reached through this.
        run_on_main_thread([this, alive, target = std::move(target), name, payload] {
            if (!alive) return;  // the application ended before the event got here
            // The listeners are collected under the lock and called after it is released. A
            // listener may itself call listen or unlisten, which would block for good on this
            // non-recursive mutex.
            std::vector<std::shared_ptr<EventListener>> hearing;
            {
                std::lock_guard lock(mutex_);
                for (const Entry& entry : listeners_) {
                    if (entry.name == name) hearing.push_back(entry.listener);
                }
            }
            const Event event{name, payload};
            for (const auto& listener : hearing) (*listener)(event);
            const auto windows = shared_->windows;  // a listener may open or close windows
            for (const QPointer<WebWindow>& window : windows) {
                if (!window || (target && window->label() != *target)) continue;
                // A window without a bridge as a direct child is passed over.
                if (auto* bridge = window->findChild<detail::Bridge*>(QString(), Qt::FindDirectChildrenOnly))
                    bridge->deliver_event(name, payload);
            }
        });
    }

    ApplicationShared* shared_;
    // Guards the counter and the list, since listeners may come and go on other threads while the
    // main thread delivers.
    std::mutex mutex_;
    EventListenerId last_id_ = 0;
    std::vector<Entry> listeners_;
};

// ---------------------------------------------------------------- pages

namespace detail {

// Hands main-frame navigations to the window's navigation handler, and tells
// it when the page shows a dialog and how it was answered (the engine asks
// its question on leaving a page as a confirmation).
class WebPage final : public QWebEnginePage {
public:
    WebPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}
    // May stay empty, in which case every navigation is let through.
    std::function<bool(const NavigationRequest&)> on_navigation;
    std::function<void(const QString& message)> on_dialog_shown;
    std::function<void(const QString& message, bool accepted)> on_dialog_answered;

protected:
    // The two notices enclose the engine's own dialog, so whoever listens knows how long it is
    // open. An alert offers no choice and is reported as accepted.
    void javaScriptAlert(const QUrl& origin, const QString& message) override {
        shown(message);
        QWebEnginePage::javaScriptAlert(origin, message);
        answered(message, true);
    }

    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        shown(message);
        const bool accepted = QWebEnginePage::javaScriptConfirm(origin, message);
        answered(message, accepted);
        return accepted;
    }

    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override {
        shown(message);
        const bool accepted = QWebEnginePage::javaScriptPrompt(origin, message, default_value, result);
        answered(message, accepted);
        return accepted;
    }

    // Navigations inside frames go through without reaching the handler; it hears of the main
    // frame alone.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
        if (!is_main_frame) return true;
        return decide(url, type);
    }

private:
    void shown(const QString& message) {
        if (on_dialog_shown) on_dialog_shown(message);
    }
    void answered(const QString& message, bool accepted) {
        if (on_dialog_answered) on_dialog_answered(message, accepted);
    }

    // Translates the engine's kinds of navigation into the framework's own, so that handlers need
    // not know the engine. A kind without a counterpart arrives as Other.
    bool decide(const QUrl& url, NavigationType type) {
        if (!on_navigation) return true;
        NavigationRequest request;
        request.url = url;
        switch (type) {
            case NavigationTypeLinkClicked:
                request.type = NavigationRequest::Type::Link;
                break;
            case NavigationTypeTyped:
                request.type = NavigationRequest::Type::Typed;
                break;
            case NavigationTypeFormSubmitted:
                request.type = NavigationRequest::Type::Form;
                break;
            case NavigationTypeBackForward:
                request.type = NavigationRequest::Type::BackForward;
                break;
            case NavigationTypeReload:
                request.type = NavigationRequest::Type::Reload;
                break;
            case NavigationTypeRedirect:
                request.type = NavigationRequest::Type::Redirect;
                break;
            default:
                request.type = NavigationRequest::Type::Other;
                break;
        }
        return on_navigation(request);
    }
};

}  // namespace detail

// ---------------------------------------------------------------- shared

ApplicationShared::ApplicationShared(ApplicationSettings given)
    : settings(std::move(given)),
      folders(resolve_user_folders(settings.identity)),
      deep_links(settings.deep_link_schemes) {}

// Without a checker every command is refused. An application that forgets to set one therefore
// gets errors, not open access.
Status ApplicationShared::check(const QString& command, const QString& window_label, const CallOrigin& origin) const {
    if (!settings.check) return fail(QStringLiteral("Command %1 not allowed by ACL").arg(command));
    return settings.check->check(command, window_label, origin);
}

// ---------------------------------------------------------------- application

namespace {
// Set by the constructor and cleared by the destructor, so instance() gives null before and after
// the application's life.
Application* the_application = nullptr;

enum class Frames { Main, All };

// The script runs when the document is created, ahead of the page's own scripts, and in the page's
// own world, so what it defines is visible to the page. Frames inside the page get it only with
// Frames::All.
QWebEngineScript creation_script(const QString& name, const QString& source, Frames frames = Frames::Main) {
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(frames == Frames::All);
    script.setSourceCode(source);
    return script;
}
}  // namespace

// Qt WebEngine has to know custom schemes before the QApplication object is made, so this call
// belongs ahead of it.
void Application::register_schemes() {
    register_local_scheme();
}

// The shared state comes first, because the hub, the scheme handler and the quit door are all tied
// to it. The native presenters are a starting choice that the setters can replace.
Application::Application(ApplicationSettings settings) : d_(std::make_unique<ApplicationShared>(std::move(settings))) {
    the_application = this;
    d_->application = this;
    d_->events = std::make_unique<EventHubImpl>(d_.get());
    d_->presenter = make_native_dialog_presenter();
    d_->file_presenter = make_native_file_dialog_presenter();
    d_->scheme_handler = new detail::LocalSchemeHandler(d_->settings.assets, &d_->replies, this);
    d_->quit_door = new QuitDoor(this);
    // The door does not decide a quit by itself: it hands over a callback, and the windows'
    // answers come back through it as Close or Keep.
    d_->quit_door->set_asking(
        [this](std::function<void(CloseAnswer)> answered) { ask_windows_before_quit(std::move(answered)); });
    // With windows, the platform's quit (the session manager's "die") comes
    // through the door too, as the end of the session.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) new QuitOnSessionEnd(*d_->quit_door);
    if (d_->settings.keep_window_state) {
        // A missing config folder gives an empty path here, not an error. The saving in run()
        // keeps quiet about a failure in that case.
        d_->window_state =
            std::make_unique<WindowStateStore>(d_->folders.config.value_or(QString()), d_->settings.keep_window_state);
        // Loaded now, because build_window lets the store track each window and apply its saved
        // geometry.
        d_->window_state->load();
    }
}

// Takes things down in a fixed order: download connections, pages, profiles, windows. Changing the
// order would let a late signal or a page reach something already gone.
Application::~Application() {
    // Whatever a download handler reaches may be gone by now: the engine's
    // cancelling of the downloads in flight, when the profiles go, reaches no
    // handler.
    for (const DownloadWatch& watch : d_->downloads) QObject::disconnect(watch.connection);
    d_->downloads.clear();
    // The pages go first, then their profiles, and the windows last: what
    // the pages stored is written out once their profiles and the engine
    // have gone, and neither needs the display, while the teardown of a
    // window draws. Once the display has ended (see display_end.h), the
    // windows stay as they are until the process ends.
    const auto windows = d_->windows;
    // Walks over a copy, since deleting a window below runs its destroyed handler, which removes
    // entries from the list itself.
    for (const QPointer<WebWindow>& window : windows) {
        if (window && window->view() != nullptr) delete window->view()->page();
    }
    // Qt WebEngine requires a profile to outlive the pages that use it, so it goes after the loop
    // above. The pointer is cleared so that nobody is handed a dead profile.
    delete d_->persistent_profile;
    d_->persistent_profile = nullptr;
    delete d_->transient_profile;
    d_->transient_profile = nullptr;
    // Each closing window updates the list.
    if (!display_has_ended()) {
        for (const QPointer<WebWindow>& window : windows) delete window.data();
    }
    // Needed when the display has ended: the windows are left alone then and no destroyed handler
    // has emptied the list.
    d_->windows.clear();
    // Leaves the pointer alone if a later application has taken it over.
    if (the_application == this) the_application = nullptr;
}

Application* Application::instance() {
    return the_application;
}

const ApplicationSettings& Application::settings() const {
    return d_->settings;
}

ResolvedFolders Application::folders() const {
    return d_->folders;
}

// Tries to become the one running instance until the deadline, offering its own command line,
// folder and activation token to an instance that is already there. The caller has to look at the
// role: only the first instance is set up to receive later launches.
Result<SingleInstance::Role> Application::claim_single_instance(const QByteArrayList& command_line,
                                                                const QByteArray& working_directory,
                                                                QDeadlineTimer deadline) {
    d_->single_instance = std::make_unique<SingleInstance>(d_->settings.identity.identifier);
    auto role = d_->single_instance->claim(
        SecondLaunch{command_line, working_directory, activation_token_from_environment()}, deadline);
    if (role && *role == SingleInstance::Role::First) {
        // Once the quit is decided, a new launch must not be handed to a process that is about to
        // end.
        connect(d_->quit_door, &QuitDoor::quit_decided, d_->single_instance.get(),
                &SingleInstance::stop_taking_launches);
        d_->single_instance->on_second_launch([this](const SecondLaunch& launch) {
            // The deep-link facility looks first, so its listeners have heard of a
            // link before the application's handler runs.
            d_->deep_links.handle_later_launch(launch.arguments, *d_->events);
            // The handler is looked up when a launch arrives, so it may be set after the claim or
            // replaced later.
            if (d_->second_instance_handler) d_->second_instance_handler(launch);
        });
    }
    return role;
}

void Application::on_second_instance(std::function<void(const SecondLaunch&)> handler) {
    d_->second_instance_handler = std::move(handler);
}

DeepLinks& Application::deep_links() {
    return d_->deep_links;
}

void Application::set_command_handler(CommandHandler handler) {
    d_->command_handler = std::move(handler);
}

StateRegistry& Application::state() {
    return d_->state;
}

EventHub& Application::events() {
    return *d_->events;
}

// A null presenter is allowed: show_message then answers Cancel by itself.
void Application::set_dialog_presenter(std::unique_ptr<DialogPresenter> presenter) {
    d_->presenter = std::move(presenter);
}

// Can be called from any thread, and returns before the dialog is answered. The request is copied
// because the dialog may open after the caller's own has gone. If the application ends first, done
// is not called.
void Application::show_message(const MessageDialogRequest& request, std::function<void(MessageAnswer)> done) {
    QPointer<Application> self(this);
    run_on_main_thread([this, self, request, done = std::move(done)]() mutable {
        if (!self) return;
        if (!d_->presenter) {
            // Without a presenter nobody can be asked, so the caller gets the same answer as from
            // a cancelled dialog and does not wait for ever.
            if (done) done(MessageAnswer{MessageChoice::Cancel, request.buttons.cancel_text()});
            return;
        }
        d_->presenter->show_message(request, [done = std::move(done)](MessageAnswer answer) {
            if (!done) return;
            // The answer takes another trip through the main thread, so done runs there whichever
            // thread the presenter answers on.
            run_on_main_thread([done, answer = std::move(answer)] { done(answer); });
        });
    });
}

void Application::set_file_dialog_presenter(std::unique_ptr<FileDialogPresenter> presenter) {
    d_->file_presenter = std::move(presenter);
}

namespace {

// Hands a file dialog's answer to `done` on the main thread, as a local path.
std::function<void(FileDialogAnswer)> answer_on_main_thread(std::function<void(std::optional<QString>)> done) {
    return [done = std::move(done)](FileDialogAnswer answer) {
        if (!done) return;
        // The answer is turned into a path before the hop, so the posted task carries just that
        // path.
        run_on_main_thread([done, path = local_path_of(answer)] { done(path); });
    };
}

}  // namespace

// The common path of the file and the folder dialog: the caller supplies the question as a
// function, and the thread change, the missing presenter and the way back are handled here. No
// value means that there is no path to use.
void Application::ask_file(std::function<void(FileDialogPresenter&, std::function<void(FileDialogAnswer)>)> ask,
                           std::function<void(std::optional<QString>)> done) {
    QPointer<Application> self(this);
    run_on_main_thread([this, self, ask = std::move(ask), done = std::move(done)]() mutable {
        if (!self) return;
        if (!d_->file_presenter) {
            if (done) done(std::nullopt);
            return;
        }
        ask(*d_->file_presenter, answer_on_main_thread(std::move(done)));
    });
}

void Application::ask_save_file(const SaveFileRequest& request, std::function<void(std::optional<QString>)> done) {
    // The request is captured by value, because the question may be put after this call has
    // returned.
    ask_file(
        [request](FileDialogPresenter& presenter, std::function<void(FileDialogAnswer)> answer) {
            presenter.ask_save_file(request, std::move(answer));
        },
        std::move(done));
}

void Application::ask_folder(const FolderRequest& request, std::function<void(std::optional<QString>)> done) {
    ask_file(
        [request](FileDialogPresenter& presenter, std::function<void(FileDialogAnswer)> answer) {
            presenter.ask_folder(request, std::move(answer));
        },
        std::move(done));
}

QWebEngineProfile* Application::persistent_profile() {
    return profile_for(ProfileChoice::Persistent);
}

// Makes a profile on first use and gives the same one from then on, so windows with the same
// choice share cookies and storage. The application owns both and deletes them in its destructor.
QWebEngineProfile* Application::profile_for(ProfileChoice choice) {
    // A reference to the slot itself, so that the assignments below fill in the shared state and
    // not a local copy.
    QWebEngineProfile*& profile = choice == ProfileChoice::Persistent ? d_->persistent_profile : d_->transient_profile;
    if (profile != nullptr) return profile;
    if (choice == ProfileChoice::Persistent) {
        QString name = d_->settings.persistent_profile_name;
        if (name.isEmpty()) name = d_->settings.identity.identifier;
        profile = new QWebEngineProfile(name);
        // A missing data or cache folder leaves the engine's own default place in use.
        if (d_->folders.data)
            profile->setPersistentStoragePath(*d_->folders.data + QStringLiteral("/profiles/") + name);
        if (d_->folders.cache) profile->setCachePath(*d_->folders.cache + QStringLiteral("/profiles/") + name);
        // Session cookies too: the sign-in survives a restart.
        profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    } else {
        // A profile without a name is off the record: the engine keeps its data in memory, and it
        // ends with the profile.
        profile = new QWebEngineProfile();
    }
    // Handlers belong to one profile, so each new profile needs the local scheme installed, or its
    // windows could not load the application's own pages.
    profile->installUrlSchemeHandler(local_scheme, d_->scheme_handler);
    // Finds the window whose page asked, lets its handler decide, and then follows the request to
    // its end. A handler thus hears Started once and, if it agreed, normally one Finished.
    connect(profile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        WebWindow* window = nullptr;
        for (const QPointer<WebWindow>& candidate : d_->windows) {
            if (candidate && candidate->page() == download->page()) window = candidate;
        }
        // With no window or no handler to ask, the download goes ahead to the engine's default
        // place and nobody is told of its end.
        if (window == nullptr || !window->handlers_.download) {
            download->accept();
            return;
        }
        // A copy, so that the end can still be reported after the window and its own handlers have
        // gone.
        auto handler = window->handlers_.download;
        DownloadEvent started;
        started.stage = DownloadEvent::Stage::Started;
        started.id = download->id();
        started.url = download->url();
        started.suggested_file_name = download->suggestedFileName();
        started.path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
        if (!handler(window, started)) {
            download->cancel();
            return;
        }
        // The folder and the name are set before the request is accepted.
        const QFileInfo target(started.path);
        // The target comes from the event after the handler has run. A path such as /tmp/a.pdf is
        // split into the folder /tmp and the name a.pdf, as the engine takes them separately.
        download->setDownloadDirectory(target.absolutePath());
        download->setDownloadFileName(target.fileName());
        // The window may close while the download runs. The handler then gets a null window with
        // the Finished event and has to allow for it.
        QPointer<WebWindow> guarded(window);
        // The end comes from the state: inside the change to the completed state
        // isFinished() may still be false. Each request reports its end once.
        auto reported = std::make_shared<bool>(false);
        // Called by the state signal or by end_downloads, whichever comes first. The shared flag
        // lets one of them through, also when the copies of this function live in different
        // places.
        auto report = [download, handler, guarded, reported](QWebEngineDownloadRequest::DownloadState state) {
            if (*reported || state == QWebEngineDownloadRequest::DownloadRequested ||
                state == QWebEngineDownloadRequest::DownloadInProgress)
                return;
            *reported = true;
            DownloadEvent finished;
            finished.stage = DownloadEvent::Stage::Finished;
            finished.id = download->id();
            finished.url = download->url();
            finished.suggested_file_name = download->suggestedFileName();
            finished.path = QDir(download->downloadDirectory()).filePath(download->downloadFileName());
            // Cancelled and interrupted downloads are both reported as finished without success.
            finished.succeeded = state == QWebEngineDownloadRequest::DownloadCompleted;
            handler(guarded.data(), finished);
        };
        // Requests that ended or went are forgotten as new ones come.
        std::erase_if(d_->downloads, [](const DownloadWatch& watch) { return !watch.request || *watch.reported; });
        const QMetaObject::Connection connection =
            connect(download, &QWebEngineDownloadRequest::stateChanged, this, report);
        // The connection already holds its own copy of report, so this one can be moved into the
        // watch. The watch keeps what is needed to disconnect the request or to report its end by
        // hand.
        d_->downloads.push_back({download, connection, reported, std::move(report)});
        // Accepted last, when the target is set and the state is being watched, so no change can
        // be missed.
        download->accept();
    });
    return profile;
}

// Ends the downloads in flight and tells each handler now, while the application is still whole.
// The destructor cuts the connections without a report, so a handler that must hear of the end
// needs this call first.
void Application::end_downloads() {
    // The list is taken over before any handler runs, so what a handler does to the list cannot
    // disturb this loop.
    const std::vector<DownloadWatch> watches = std::move(d_->downloads);
    d_->downloads.clear();
    for (const DownloadWatch& watch : watches) {
        // Disconnected before the cancel, so that the engine's own signal does not report the end
        // as well.
        QObject::disconnect(watch.connection);
        if (!watch.request || *watch.reported) continue;
        QWebEngineDownloadRequest::DownloadState state = watch.request->state();
        if (state == QWebEngineDownloadRequest::DownloadRequested ||
            state == QWebEngineDownloadRequest::DownloadInProgress) {
            watch.request->cancel();
            // Set by hand, without relying on the engine to have changed the state by the time
            // cancel() returns.
            state = QWebEngineDownloadRequest::DownloadCancelled;
        }
        // A request that had already ended, but whose signal had not been reported, passes on its
        // real state here.
        watch.report(state);
    }
}

// Gathers the pages of the open windows and ends their renderer processes together, in place of
// closing the windows one at a time.
void Application::end_pages_without_unloading() {
    QList<QWebEnginePage*> pages;
    for (WebWindow* window : windows()) {
        if (QWebEnginePage* page = window->page()) pages.append(page);
    }
    detail::end_renderer_processes(pages);
}

// Builds, wires and shows one window, in an order that matters: scripts and handlers, then the
// list, the decorator, the sizes, and the first navigation near the end. A wrong thread, an empty
// label or a label in use gives an error before anything is made.
Result<WebWindow*> Application::build_window(WindowOptions options) {
    if (!on_main_thread()) return fail(QStringLiteral("Windows can only be built on the main thread."));
    if (options.label.isEmpty()) return fail(QStringLiteral("A window needs a label."));
    if (window(options.label) != nullptr)
        return fail(QStringLiteral("A window labelled %1 already exists.").arg(options.label));

    auto* window = new WebWindow(options.label);
    // The window deletes itself when closed, so the list holds guarded pointers, and a pointer
    // kept by a caller can go stale.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(options.title);
    // The window keeps its own handlers, because the connections below read them from it long
    // after the options have gone.
    window->handlers_ = options.handlers;
    window->closing_asks_ = options.closing_asks;

    // The window is the page's parent, so closing the window takes the page along. The profile is
    // shared and stays.
    auto* page = new detail::WebPage(profile_for(options.profile), window);
    auto* view = new QWebEngineView(window);
    view->setPage(page);
    window->view_ = view;
    window->setCentralWidget(view);

    // The page API first, then the window's own scripts, in their order.
    page->scripts().insert(creation_script(QStringLiteral("framework-page-api"), detail::page_api_script()));
    for (qsizetype index = 0; index < options.init_scripts.size(); ++index) {
        page->scripts().insert(
            creation_script(QStringLiteral("window-script-%1").arg(index), options.init_scripts.at(index)));
    }
    // Frames ask for new windows too.
    page->scripts().insert(
        creation_script(QStringLiteral("framework-window-open"), detail::window_open_script(), Frames::All));
    auto* bridge = new detail::Bridge(window, page, d_.get());
    window->bridge_ = bridge;
    // A page confirmation with the very words of the question on leaving
    // counts as one too: it only holds introductions back while it is open.
    page->on_dialog_shown = [window, bridge = QPointer(bridge)](const QString& message) {
        // The engine puts its question on leaving as an ordinary confirmation, so its text is the
        // one thing to know it by. The guard allows for a bridge that has gone before the dialog
        // is answered.
        if (bridge && message == detail::leave_page_question()) bridge->leaving_question(true);
        window->page_dialog_shown();
    };
    page->on_dialog_answered = [window, bridge = QPointer(bridge)](const QString& message, bool accepted) {
        if (bridge && message == detail::leave_page_question()) bridge->leaving_question(false);
        window->page_dialog_answered(message, accepted);
    };

    const WindowHandlers& handlers = window->handlers_;
    if (handlers.navigation) {
        // Connected only when there is a handler; with the function left empty, the page lets
        // every navigation through.
        page->on_navigation = [window, handler = handlers.navigation](const NavigationRequest& request) {
            return handler(*window, request);
        };
    }
    connect(page, &QWebEnginePage::newWindowRequested, window, [window](QWebEngineNewWindowRequest& request) {
        // No window opens by itself; the handler decides what happens instead.
        if (window->handlers_.new_window) window->handlers_.new_window(*window, request.requestedUrl());
    });
    if (handlers.page_load) {
        connect(page, &QWebEnginePage::loadStarted, window,
                [window, page] { window->handlers_.page_load(*window, page->url(), PageLoadEvent::Started); });
        // The engine's success flag is ignored, so Finished is reported for a failed load too.
        connect(page, &QWebEnginePage::loadFinished, window,
                [window, page](bool) { window->handlers_.page_load(*window, page->url(), PageLoadEvent::Finished); });
    }

    // Listed before the decorator runs, so that the decorator can already find the window by its
    // label.
    d_->windows.push_back(window);
    const QString label = options.label;
    // The label is captured by value: when destroyed is emitted, only the QObject part of the
    // window is left to ask. Guarded pointers have been cleared by then, so removing the null
    // entries removes this window.
    connect(window, &QObject::destroyed, this, [this, label] {
        d_->windows.erase(std::remove_if(d_->windows.begin(), d_->windows.end(),
                                         [](const QPointer<WebWindow>& entry) { return entry.isNull(); }),
                          d_->windows.end());
        emit window_closed(label);
    });
    // Comes before the measuring below, because a decorator may add the menu bar whose height is
    // counted.
    if (d_->decorator) d_->decorator(*window);

    // The sizes are those of the web view: a menu bar comes on top of them.
    const int menu_height = window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0;
    // An inner size of 800 by 600 with a menu bar 24 high makes a window of 800 by 624. The
    // minimum size is raised in the same way.
    window->resize(options.inner_size + QSize(0, menu_height));
    if (options.minimum_inner_size) window->setMinimumSize(*options.minimum_inner_size + QSize(0, menu_height));
    // A saved geometry wins over the built-in size.
    if (d_->window_state) d_->window_state->track(window, options.label);

    // The scripts, the bridge and the handlers have to be in place by now, or the first page would
    // load without them.
    window->navigate(options.url);
    if (options.visible) {
        window->show();
        // Showing polishes the widgets, and the layout they then ask for would
        // wait behind the first paint when the window is built from inside
        // the event loop (the set-up step, a menu item): the menu bar would be
        // laid out and painted again. Each paint composes the whole window
        // with the web view's texture on the main thread, where the engine
        // also starts the page's load, so the window is laid out once, now.
        QCoreApplication::sendPostedEvents(window, QEvent::LayoutRequest);
        if (options.focused) window->set_focus();
    }
    // Emitted for hidden windows too, with the first navigation already asked for.
    emit window_built(window);
    return window;
}

// Gives null when no open window has the label. Labels are unique among open windows, because
// build_window refuses a second one.
WebWindow* Application::window(const QString& label) const {
    for (const QPointer<WebWindow>& window : d_->windows) {
        if (window && window->label() == label) return window;
    }
    return nullptr;
}

QList<WebWindow*> Application::windows() const {
    QList<WebWindow*> all;
    for (const QPointer<WebWindow>& window : d_->windows) {
        if (window) all.append(window);
    }
    return all;
}

// Can be called from any thread. The window is looked up when the task runs, not when it is
// posted, and the task is dropped quietly if the window has closed by then.
void Application::with_window(const QString& label, std::function<void(WebWindow&)> task) {
    QPointer<Application> self(this);
    run_on_main_thread([self, label, task = std::move(task)] {
        if (!self) return;
        if (WebWindow* found = self->window(label)) task(*found);
    });
}

namespace {

// The windows asked before a quit, and how far the asking got.
struct QuitAsking {
    // Guarded, as a window can close by other means while another one is being asked.
    std::vector<QPointer<WebWindow>> windows;
    // The window whose turn it is. Those before it have agreed or have gone.
    std::size_t next = 0;
    // The windows that ask, as they are now.
    std::function<std::vector<QPointer<WebWindow>>()> asking_windows;
    // Gets the one answer for the whole round: Close when no window objected, Keep at the first
    // one that did.
    std::function<void(CloseAnswer)> done;
};

// Asks one window at a time and goes on from the callback, since a page may take long to answer.
// Each callback holds the shared round, which lives until the last answer. Windows that have gone
// are passed over.
void ask_next_window(const std::shared_ptr<QuitAsking>& asking) {
    while (asking->next < asking->windows.size() && !asking->windows[asking->next]) ++asking->next;
    if (asking->next == asking->windows.size()) {
        // A window built while the others were asked (a launch handed over
        // meanwhile) is asked too.
        for (const QPointer<WebWindow>& window : asking->asking_windows()) {
            if (std::find(asking->windows.begin(), asking->windows.end(), window) == asking->windows.end())
                asking->windows.push_back(window);
        }
    }
    if (asking->next == asking->windows.size()) {
        // Reached at once when no window asks, so such a quit goes straight through.
        if (asking->done) asking->done(CloseAnswer::Close);
        return;
    }
    asking->windows[asking->next]->ask_page_to_close([asking](CloseAnswer answer) {
        // One refusal ends the round, and the windows not yet asked keep their pages untouched.
        if (answer == CloseAnswer::Keep) {
            // The pages that agreed have unloaded: their windows go.
            for (std::size_t index = 0; index < asking->next; ++index) {
                // The index stays below next, so the window that refused remains open, and one
                // that closed in the meantime is skipped.
                if (asking->windows[index]) asking->windows[index]->close();
            }
            if (asking->done) asking->done(CloseAnswer::Keep);
            return;
        }
        ++asking->next;
        ask_next_window(asking);
    });
}

}  // namespace

void Application::ask_windows_before_quit(std::function<void(CloseAnswer)> done) {
    auto asking = std::make_shared<QuitAsking>();
    asking->done = std::move(done);
    // The round can outlive the application, so the guard is tested on each call, and an empty
    // list then lets the round end.
    asking->asking_windows = [self = QPointer<Application>(this)] {
        std::vector<QPointer<WebWindow>> windows;
        if (!self) return windows;
        for (const QPointer<WebWindow>& window : self->d_->windows) {
            // Windows with another setting are not asked and do not hold up the quit.
            if (window && window->closing_asks() == ClosingAsks::Page) windows.push_back(window);
        }
        return windows;
    };
    asking->windows = asking->asking_windows();
    ask_next_window(asking);
}

QuitDoor& Application::quit_door() {
    return *d_->quit_door;
}

void Application::set_window_decorator(std::function<void(WebWindow&)> decorator) {
    d_->decorator = std::move(decorator);
}

// Runs the event loop and returns its exit code.
int Application::run(std::function<void()> setup) {
    // The geometry is captured when the loop is about to end, while the windows still exist; in
    // the destructor it would be too late for those already deleted. A failed save is printed only
    // if there is a config folder to write to.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (d_->window_state) {
            for (WebWindow* window : windows()) {
                d_->window_state->capture(*window, window->label());
            }
            QString error;
            if (!d_->window_state->save(&error) && d_->folders.config)
                std::fprintf(stderr, "The window state could not be saved: %s\n", qPrintable(error));
        }
    });
    // The timer fires once the loop is running, so a set-up step that decides to quit takes
    // effect; a quit asked for before exec() would be lost.
    if (setup) QTimer::singleShot(0, this, std::move(setup));
    return QApplication::exec();
}

}  // namespace framework
