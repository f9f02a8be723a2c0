#pragma once
// Window geometry kept across runs for the windows a filter selects: size,
// position, maximised, decorations and full screen; never visibility.

#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class QWidget;

namespace framework {

struct SavedWindowState {
    QRect geometry;  // the normal (not maximised) frame-less geometry, logical pixels
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
};

class WindowStateStore {
public:
    static constexpr char file_name[] = ".window-state.json";

    // folder: the per-user configuration folder. filter: which labels are kept,
    // compared as the caller decides (e.g. label == "main").
    WindowStateStore(QString folder, std::function<bool(const QString& label)> filter);

    // Reads the file; a missing or malformed file gives no saved states.
    void load();
    // Writes every recorded state; creates the folder. Failures are returned as text.
    bool save(QString* error = nullptr) const;

    bool covers(const QString& label) const { return filter_ && filter_(label); }
    std::optional<SavedWindowState> saved(const QString& label) const;
    void record(const QString& label, const SavedWindowState& state);
    // Records the window's current state under the label (when covered).
    void capture(const QWidget& window, const QString& label);

    // Applies the saved state (if any) before the window is first shown, and
    // follows the window: moves and resizes are recorded, and its state is
    // recorded when it closes. Nothing happens for labels the filter refuses.
    void track(QWidget* window, const QString& label);

    QString path() const;

private:
    QString folder_;
    std::function<bool(const QString&)> filter_;
    std::map<QString, SavedWindowState> states_;
};

}  // namespace framework
