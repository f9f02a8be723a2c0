#pragma once

// Desktop notifications through the org.freedesktop.Notifications service on
// the session bus. One notifier serves the whole program (new mail,
// downloads): it keeps a table from notification id to what a click does, and
// drops an entry after its first click, when the server closes the
// notification, or after the wait.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace shell {

struct Notification {
    QString title;  // plain text
    QString body;   // plain text; escaped when the server renders markup
    bool sound = true;
};

// Called once, on the notifier's thread, when the user clicks the
// notification. The token (possibly empty) lets the window manager raise the
// window that the click brings forward.
using ClickAction = std::function<void(const QString& activation_token)>;

// A seam: tests and other front ends replace the desktop notifier.
class Notifier {
public:
    virtual ~Notifier() = default;
    // May be called from any thread. A missing notification service is not an
    // error: the notification is dropped.
    virtual void show(const Notification& notification, ClickAction on_click) = 0;
};

class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds default_wait{3600};

    // `application_id` is the application name and the "desktop-entry" hint.
    DesktopNotifier(QDBusConnection bus, QString application_id, std::chrono::milliseconds wait = default_wait,
                    QObject* parent = nullptr);

    void show(const Notification& notification, ClickAction on_click) override;

    // The notifications that still wait for a click.
    std::size_t waiting() const { return waiting_.size(); }

signals:
    // A notification was handed to the server (its id), for tests.
    void shown(uint id);

private slots:
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);
    void on_activation_token(uint id, const QString& token);

private:
    struct Waiting {
        ClickAction on_click;
        QString activation_token;
        std::uint64_t serial = 0;
    };
    struct Queued {
        Notification notification;
        ClickAction on_click;
    };

    void show_here(const Notification& notification, ClickAction on_click);
    void send(const Notification& notification, ClickAction on_click);
    void capabilities_known(bool body_markup);

    QDBusConnection bus_;
    QString application_id_;
    std::chrono::milliseconds wait_;
    std::optional<bool> body_markup_;
    bool asking_capabilities_ = false;
    std::vector<Queued> queued_;
    std::unordered_map<uint, Waiting> waiting_;
    std::uint64_t next_serial_ = 0;
};

// The notification's body as the server should receive it: escaped for the
// server's markup when it renders markup ("body-markup" capability).
QString notification_body(const QString& body, bool server_renders_markup);

}  // namespace shell
