#pragma once

// The unread count for the launcher badge (the window framework sends it as
// the com.canonical.Unity.LauncherEntry "Update" signal).

#include <QtGlobal>
#include <cstdint>
#include <optional>

namespace shell {

// The badge for an unread count: none for 0 (clears it), else the count up to
// 9999.
std::optional<qint64> badge_value(std::uint32_t count);

}  // namespace shell
