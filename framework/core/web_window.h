#pragma once
// A native window with one web view, known by its label.

#include "framework/core/result.h"

#include <QMainWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineView;
class QWebEnginePage;

namespace framework {

class WebWindow;

struct NavigationRequest {
    QUrl url;
    enum class Type { Link, Typed, Form, BackForward, Reload, Redirect, Other };
    Type type = Type::Other;
};

enum class PageLoadEvent { Started, Finished };

struct DownloadEvent {
    enum class Stage { Started, Finished };
    Stage stage = Stage::Started;
    // The engine's id of the download: the same for its start and its end, and
    // for a retry of a download that was cut off (which starts again).
    quint32 id = 0;
    QUrl url;
    // The file name the server suggested (or the engine made from the URL),
    // before the engine made it unique in its own default folder.
    QString suggested_file_name;
    // Started: the destination the engine proposes; the handler may replace it
    // (folder and file name are set before the download is accepted).
    // Finished: the saved file.
    QString path;
    // Finished only: true when the download completed; a cancelled or
    // interrupted download (also one whose folder could not be created) is a
    // failure.
    bool succeeded = false;
};

struct WindowHandlers {
    // Main-frame navigations only; false cancels the navigation.
    std::function<bool(WebWindow& window, const NavigationRequest& request)> navigation;
    // A page asks for a new window (window.open, target=_blank). The framework
    // never opens one by itself: the handler decides what happens instead.
    std::function<void(WebWindow& window, const QUrl& url)> new_window;
    // Downloads of this window's web view; false at Started cancels it. At
    // Finished the window may be gone (null).
    std::function<bool(WebWindow* window, DownloadEvent& event)> download;
    // Main-frame page loads.
    std::function<void(WebWindow& window, const QUrl& url, PageLoadEvent event)> page_load;
};

enum class ProfileChoice {
    Persistent,  // the application's one named, persistent profile
    Transient,   // a private profile kept in memory for this run
};

struct WindowOptions {
    QString label;
    QUrl url;  // external address or a local_url(...)
    QString title;
    // The web view's size in logical pixels; a menu bar (see the window
    // decorator) comes on top.
    QSize inner_size{800, 600};
    std::optional<QSize> minimum_inner_size;
    bool visible = true;
    bool focused = true;
    ProfileChoice profile = ProfileChoice::Persistent;
    // Scripts run at the creation of every main-frame document, after the
    // framework's page API, in this order.
    QStringList init_scripts;
    WindowHandlers handlers;
};

// Lives until the user closes it (then it is destroyed and leaves the
// registry). Every member runs on the main thread only. Files dropped on the
// view reach the page as ordinary HTML drag-and-drop events.
class WebWindow : public QMainWindow {
    Q_OBJECT
public:
    QString label() const { return label_; }
    QWebEngineView* view() const { return view_; }
    QWebEnginePage* page() const;

    void show_window();
    void unminimize();
    void set_focus();
    bool has_focus() const;
    void navigate(const QUrl& url);
    void reload();
    void evaluate_script(const QString& script);
    // A count on the launcher entry (Unity launcher API over D-Bus); none clears it.
    void set_badge_count(std::optional<qint64> count);

    // The URL of the committed main-frame document (not a pending navigation's).
    QUrl committed_url() const;

protected:
    explicit WebWindow(QString label);
    QString label_;
    QWebEngineView* view_ = nullptr;
    WindowHandlers handlers_;
    friend class Application;
};

}  // namespace framework
