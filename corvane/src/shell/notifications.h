#pragma once

// New-mail notifications: the body of the command mail_notify.

#include <QString>
#include <optional>

#include "shell/notifier.h"
#include "shell/operations.h"

namespace shell {

inline constexpr qsizetype notification_title_limit = 120;
inline constexpr qsizetype notification_body_limit = 240;
inline const QString open_event = QStringLiteral("zorvik://open");

struct NotificationRequest {
    QString window_label;              // the mailbox window that asked
    Notification notification;         // title and body already cut
    std::optional<QString> thread_id;  // never cut
};

// Cuts the title to 120 and the body to 240 characters ("…" appended when
// longer); the sound plays unless `sound` is false.
NotificationRequest make_notification_request(const QString& window_label, const QString& title, const QString& body,
                                              const std::optional<QString>& thread_id, std::optional<bool> sound);

// Shows the notification and returns at once. A click brings the asking
// window forward and, when a thread id was given, sends it "zorvik://open"
// with the id. `app` must outlive the notifier's waiting entries.
void show_notification(Notifier& notifier, Operations& app, NotificationRequest request);

}  // namespace shell
