#pragma once
// A native window with one web view, known by its label.

#include "framework/core/page_close.h"
#include "framework/core/result.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QCloseEvent;
class QWebEngineView;
class QWebEnginePage;

namespace framework {

class WebWindow;

namespace detail {
class Bridge;
class PageCloseAsking;
}  // namespace detail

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

// What closing the window as a person does it (its close button, the window
// manager, a menu item that calls close()) does first.
enum class ClosingAsks {
    Nothing,  // the window closes at once
    Page,     // the page may object first (see WebWindow::ask_page_to_close)
};

// How long a page that was asked to close has to answer before it is taken
// for hung and closed all the same. The time stops while the page shows a
// dialog.
inline constexpr std::chrono::milliseconds page_close_answer_time{5000};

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
    ClosingAsks closing_asks = ClosingAsks::Nothing;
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

    ClosingAsks closing_asks() const { return closing_asks_; }
    // Lets the page object to being closed, as a browser lets a tab's page
    // do: when it objects, the engine asks the person whether to leave it.
    // `done` hears Close when the page let itself be closed (its unload
    // handlers have then run: the window is to close) or did not answer within
    // page_close_answer_time, and Keep when the person stayed; the page is
    // then untouched. A request while one is under way hears the same answer;
    // once the page has agreed, every request hears Close at once.
    void ask_page_to_close(std::function<void(CloseAnswer)> done);

protected:
    explicit WebWindow(QString label);
    // With ClosingAsks::Page the window closes only once its page agreed.
    void closeEvent(QCloseEvent* event) override;
    void page_dialog_shown();
    void page_dialog_answered(const QString& message, bool accepted);

    QString label_;
    QWebEngineView* view_ = nullptr;
    WindowHandlers handlers_;
    ClosingAsks closing_asks_ = ClosingAsks::Nothing;
    friend class Application;

private:
    void page_answered(CloseAnswer answer);

    // The command path of the page, which also knows which document is the
    // committed one.
    QPointer<detail::Bridge> bridge_;

    enum class PageClosing { Open, Agreed };
    PageClosing page_closing_ = PageClosing::Open;
    QPointer<detail::PageCloseAsking> asking_;
    std::vector<std::function<void(CloseAnswer)>> waiting_for_page_;
};

}  // namespace framework
