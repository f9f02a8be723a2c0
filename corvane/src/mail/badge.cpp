#include "badge.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace mail {

std::optional<qint64> badge_value(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  return std::min<qint64>(count, 9999);
}

bool send_launcher_badge(QDBusConnection bus, const QString& desktop_entry,
                         std::optional<qint64> count) {
  QDBusMessage signal = QDBusMessage::createSignal(
      QStringLiteral("/io/zorvik/mail/launcher"), QStringLiteral("com.canonical.Unity.LauncherEntry"),
      QStringLiteral("Update"));
  QVariantMap properties;
  properties.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count.value_or(0)));
  properties.insert(QStringLiteral("count-visible"), count.has_value());
  signal << QStringLiteral("application://%1.desktop").arg(desktop_entry) << properties;
  return bus.send(signal);
}

}  // namespace mail
