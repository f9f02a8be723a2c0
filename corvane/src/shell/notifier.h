#pragma once

// Desktop notifications through the org.freedesktop.Notifications service on
// the session bus. One notifier serves the whole program (new mail,
// downloads): it keeps a table from notification id to what a click does, and
// drops an entry after its first click, when the server closes the
// notification, or after the wait. The server may change during a run (the
// desktop's daemon restarts, the user switches daemons): its capabilities are
// learnt again from each new owner of the service, and a notification goes to
// the very server whose capabilities shaped its body.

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
    void on_owner_changed(const QString& service_name, const QString& old_owner, const QString& new_owner);
    void on_action_invoked(uint id, const QString& action_key);
    void on_notification_closed(uint id, uint reason);
    void on_activation_token(uint id, const QString& token);

private:
    struct Waiting {
        ClickAction on_click;
        QString activation_token;
        std::uint64_t serial = 0;
        QString server;  // the unique bus name of the server that showed it
    };
    // Again: sent once already, to a server that left before the call reached it.
    enum class Attempt { First, Again };
    struct Queued {
        Notification notification;
        ClickAction on_click;
        Attempt attempt = Attempt::First;
    };
    // The server that answered GetCapabilities: its unique bus name and
    // whether it renders markup in the body.
    struct Server {
        QString unique_name;
        bool body_markup = false;
    };

    void show_here(Queued entry);
    void ask_capabilities();
    void send(Queued entry);
    void capabilities_known(Server server);

    QDBusConnection bus_;
    QString application_id_;
    std::chrono::milliseconds wait_;
    std::optional<Server> server_;
    // Each new owner of the service starts a new generation: an answer about
    // an earlier owner is not taken as the current server's.
    std::uint64_t owner_generation_ = 0;
    bool asking_capabilities_ = false;
    std::vector<Queued> queued_;
    std::unordered_map<uint, Waiting> waiting_;
    std::uint64_t next_serial_ = 0;
};

// The notification's body as the server should receive it: escaped for the
// server's markup when it renders markup ("body-markup" capability).
QString notification_body(const QString& body, bool server_renders_markup);

}  // namespace shell
