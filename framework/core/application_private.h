#pragma once
// What the application object shares with the per-window bridges.

#include "framework/core/application.h"
#include "framework/core/bytes_store.h"
#include "framework/core/window_state.h"

#include <QMetaObject>
#include <QPointer>
#include <QWebEngineDownloadRequest>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace framework {

namespace detail {
class LocalSchemeHandler;
}

class EventHubImpl;

// A download the engine is running for a window with a download handler: how
// its end is reported to that handler, once.
struct DownloadWatch {
    QPointer<QWebEngineDownloadRequest> request;
    QMetaObject::Connection connection;
    std::shared_ptr<bool> reported;
    std::function<void(QWebEngineDownloadRequest::DownloadState state)> report;
};

struct ApplicationShared {
    explicit ApplicationShared(ApplicationSettings given);

    ApplicationSettings settings;
    ResolvedFolders folders;
    DeepLinks deep_links;
    StateRegistry state;
    CommandHandler command_handler;
    std::unique_ptr<EventHubImpl> events;
    std::unique_ptr<DialogPresenter> presenter;
    std::unique_ptr<FileDialogPresenter> file_presenter;
    std::unique_ptr<SingleInstance> single_instance;
    std::function<void(const SecondLaunch&)> second_instance_handler;
    std::function<void(WebWindow&)> decorator;
    std::vector<QPointer<WebWindow>> windows;  // in order of creation
    QWebEngineProfile* persistent_profile = nullptr;
    QWebEngineProfile* transient_profile = nullptr;
    std::vector<DownloadWatch> downloads;  // in order of their start
    detail::BytesStore replies;
    detail::LocalSchemeHandler* scheme_handler = nullptr;
    std::unique_ptr<WindowStateStore> window_state;
    QuitDoor* quit_door = nullptr;  // a child of the application
    Application* application = nullptr;

    // The check of one call; without a check every call is refused.
    Status check(const QString& command, const QString& window_label, const CallOrigin& origin) const;
};

}  // namespace framework
