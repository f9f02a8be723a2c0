#pragma once

// Ties the running application to its identity on the desktop.

#include <QIcon>
#include <QImage>
#include <QList>

#include <future>

namespace config {

// The application icon's images in every embedded size, decoded. Any thread,
// once the QGuiApplication (or QApplication) exists.
QList<QImage> application_icon_images();

// The application icon in every embedded size, for window icons.
QIcon application_icon(const QList<QImage>& images = application_icon_images());

// Sets the application's name, version and organisation domain, and the
// desktop file name "io.zorvik.mail", which ties windows, notifications and
// the badge to the desktop entry. Call it once the QGuiApplication (or
// QApplication) exists.
void apply_application_names();

// The window icon, decoded on a thread of its own while start-up goes on, so
// that the way to the first window does not wait for it. Made once the
// QGuiApplication exists; apply() sets it before the first window is built.
class PendingWindowIcon {
public:
    PendingWindowIcon();
    ~PendingWindowIcon();
    PendingWindowIcon(const PendingWindowIcon&) = delete;
    PendingWindowIcon& operator=(const PendingWindowIcon&) = delete;

    // Sets the application's window icon, waiting for the decoding when it has
    // not ended yet (or decoding here when no thread could be started). Main
    // thread; later calls change nothing.
    void apply();

private:
    std::future<QList<QImage>> images_;
    bool applied_ = false;
};

}  // namespace config
