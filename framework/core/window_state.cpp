/*
 * Keeps each window's geometry and flags in a map by label, and carries that map between runs in a
 * JSON file. load() comes first, because track() reads the map to restore a window before it is
 * shown. track() then installs a Follower, an event filter that feeds later changes back through
 * record(). The disk is read in load() and written in save(), which a followed window triggers
 * when it is asked to close.
 */
#include "framework/core/window_state.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QScreen>
#include <QWidget>

namespace framework {
namespace {

// Takes the normal geometry of a maximised or full-screen window, so a 700x500 window that is
// maximised is still kept as 700x500 with the flag set.
SavedWindowState state_of(const QWidget& window) {
    SavedWindowState state;
    state.maximized = window.isMaximized();
    state.fullscreen = window.isFullScreen();
    state.geometry = (state.maximized || state.fullscreen) ? window.normalGeometry() : window.geometry();
    // record() drops an invalid rectangle, so the current geometry stands in when there is no
    // normal one.
    if (!state.geometry.isValid()) state.geometry = window.geometry();
    state.decorated = !window.windowFlags().testFlag(Qt::FramelessWindowHint);
    return state;
}

// One shared pixel is enough. On a single 1920-wide screen, a window saved at x = 2000 is on none.
bool on_some_screen(const QRect& geometry) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(geometry)) return true;
    }
    return false;
}

// Follows one window: records its state after moves, resizes, state changes
// and when it closes.
class Follower final : public QObject {
public:
    // The window is the parent and deletes the follower with itself; the store is not owned and
    // must outlive the window.
    Follower(WindowStateStore* store, QString label, QWidget* window)
        : QObject(window), store_(store), label_(std::move(label)) {}

    // Returns false on every path, so the window still handles each event itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window == nullptr) return false;
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                // Changes made while the window is hidden must not replace the saved entry.
                if (window->isVisible()) store_->record(label_, state_of(*window));
                break;
            case QEvent::Close:
                store_->record(label_, state_of(*window));
                store_->save();
                break;
            default:
                break;
        }
        return false;
    }

private:
    WindowStateStore* store_;
    QString label_;
};

}  // namespace

WindowStateStore::WindowStateStore(QString folder, std::function<bool(const QString&)> filter)
    : folder_(std::move(folder)), filter_(std::move(filter)) {}

// An empty folder would give a path in the file system's root, so load() and save() test for it
// first.
QString WindowStateStore::path() const {
    return folder_ + QLatin1Char('/') + QLatin1String(file_name);
}

void WindowStateStore::load() {
    states_.clear();
    if (folder_.isEmpty()) return;
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) return;
    // Malformed JSON gives an empty object here, and the loop then adds nothing.
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    for (auto entry = all.begin(); entry != all.end(); ++entry) {
        const QJsonObject saved = entry.value().toObject();
        const int width = saved.value(QStringLiteral("width")).toInt(0);
        const int height = saved.value(QStringLiteral("height")).toInt(0);
        // A missing or non-numeric size reads as 0, and the entry is skipped.
        if (width <= 0 || height <= 0) continue;
        SavedWindowState state;
        state.geometry =
            QRect(saved.value(QStringLiteral("x")).toInt(0), saved.value(QStringLiteral("y")).toInt(0), width, height);
        state.maximized = saved.value(QStringLiteral("maximized")).toBool(false);
        state.fullscreen = saved.value(QStringLiteral("fullscreen")).toBool(false);
        state.decorated = saved.value(QStringLiteral("decorated")).toBool(true);
        states_[entry.key()] = state;
    }
}

bool WindowStateStore::save(QString* error) const {
    if (folder_.isEmpty()) {
        if (error) *error = QStringLiteral("There is no configuration folder.");
        return false;
    }
    if (!QDir().mkpath(folder_)) {
        if (error) *error = QStringLiteral("The folder %1 could not be created.").arg(folder_);
        return false;
    }
    // Writes the whole map, including loaded entries of windows not opened in this run.
    QJsonObject all;
    for (const auto& [label, state] : states_) {
        all.insert(label, QJsonObject{{QStringLiteral("x"), state.geometry.x()},
                                      {QStringLiteral("y"), state.geometry.y()},
                                      {QStringLiteral("width"), state.geometry.width()},
                                      {QStringLiteral("height"), state.geometry.height()},
                                      {QStringLiteral("maximized"), state.maximized},
                                      {QStringLiteral("fullscreen"), state.fullscreen},
                                      {QStringLiteral("decorated"), state.decorated}});
    }
    // QSaveFile replaces the old file only at commit(), so a failed write leaves the previous
    // states readable.
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(all).toJson(QJsonDocument::Compact)) < 0 ||
        !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<SavedWindowState> WindowStateStore::saved(const QString& label) const {
    const auto found = states_.find(label);
    if (found == states_.end()) return std::nullopt;
    return found->second;
}

void WindowStateStore::record(const QString& label, const SavedWindowState& state) {
    if (!covers(label) || !state.geometry.isValid()) return;
    states_[label] = state;
}

void WindowStateStore::capture(const QWidget& window, const QString& label) {
    record(label, state_of(window));
}

void WindowStateStore::track(QWidget* window, const QString& label) {
    if (window == nullptr || !covers(label)) return;
    if (const auto state = saved(label)) {
        if (on_some_screen(state->geometry)) {
            window->setGeometry(state->geometry);
        } else {
            // The saved place is off every screen: keep the size and leave the position alone.
            window->resize(state->geometry.size());
        }
        // Changing this flag hides a window that is already shown, so track() belongs before the
        // first show.
        if (!state->decorated) window->setWindowFlag(Qt::FramelessWindowHint, true);
        Qt::WindowStates states = window->windowState();
        if (state->maximized) states |= Qt::WindowMaximized;
        if (state->fullscreen) states |= Qt::WindowFullScreen;
        // Only the state changes here: whether the window is shown stays the
        // caller's decision.
        window->setWindowState(states);
    }
    // Installed last, so the changes made above are not recorded as the user's.
    window->installEventFilter(new Follower(this, label, window));
}

}  // namespace framework
