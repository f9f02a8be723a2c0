#include "shell/badge.h"

#include <algorithm>

namespace shell {

std::optional<qint64> badge_value(std::uint32_t count) {
    if (count == 0) return std::nullopt;
    return std::min<qint64>(count, 9999);
}

}  // namespace shell
