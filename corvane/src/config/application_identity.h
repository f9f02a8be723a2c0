#pragma once

// Ties the running application to its identity on the desktop.

#include <QIcon>

namespace config {

// The application icon in every embedded size, for window icons.
QIcon application_icon();

// Sets the application's name, version, organisation domain and window icon,
// and the desktop file name "io.zorvik.mail", which ties windows,
// notifications and the badge to the desktop entry. Call it once the
// QGuiApplication (or QApplication) exists.
void apply_application_identity();

}  // namespace config
