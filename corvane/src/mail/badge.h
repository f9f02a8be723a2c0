#pragma once

// The unread count on the launcher: the com.canonical.Unity.LauncherEntry
// "Update" signal for the program's desktop entry. The count belongs to the
// application, not to one window: the last count set is shown.

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <optional>

namespace mail {

// The badge for an unread count: none for 0, else the count up to 9999.
std::optional<qint64> badge_value(std::uint32_t count);

// Sends the "Update" signal: "count" and "count-visible" (false clears the
// badge) for "application://<desktop_entry>.desktop". False when the signal
// could not be sent.
bool send_launcher_badge(QDBusConnection bus, const QString& desktop_entry,
                         std::optional<qint64> count);

}  // namespace mail
