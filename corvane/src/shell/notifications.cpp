/*
 * Prepares a new-mail notification and ties a click on it back to the window that asked.
 */
#include "shell/notifications.h"

#include "framework/text/json_text.h"
#include "support/truncate_chars.h"

namespace shell {

NotificationRequest make_notification_request(const QString& window_label, const QString& title, const QString& body,
                                              const std::optional<QString>& thread_id, std::optional<bool> sound) {
    NotificationRequest request;
    request.window_label = window_label;
    request.notification.title = support::truncate_chars(title, notification_title_limit);
    request.notification.body = support::truncate_chars(body, notification_body_limit);
    request.notification.sound = sound.value_or(true);
    request.thread_id = thread_id;
    return request;
}

void show_notification(Notifier& notifier, Operations& app, NotificationRequest request) {
    notifier.show(request.notification,
                  [&app, label = request.window_label, thread_id = request.thread_id](const QString& activation_token) {
                      app.focus_window(label, activation_token);
                      // The id is sent as a JSON string, quoted and escaped, after the window has
                      // been asked to come forward.
                      if (thread_id) app.emit_to(label, open_event, framework::json_string(*thread_id));
                  });
}

}  // namespace shell
