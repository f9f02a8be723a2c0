#include "shell/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace shell {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// What the bus answers for a call to a server that has left: its connection is
// gone, or it no longer serves notifications there.
bool server_left(QDBusError::ErrorType error) {
    return error == QDBusError::ServiceUnknown || error == QDBusError::UnknownObject ||
           error == QDBusError::UnknownInterface || error == QDBusError::UnknownMethod;
}

}  // namespace

QString notification_body(const QString& body, bool server_renders_markup) {
    return server_renders_markup ? body.toHtmlEscaped() : body;
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QString application_id, std::chrono::milliseconds wait,
                                 QObject* parent)
    : QObject(parent), bus_(std::move(bus)), application_id_(std::move(application_id)), wait_(wait) {
    // Signals are accepted only from the owner of the service name.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                 SLOT(on_action_invoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(on_notification_closed(uint, uint)));
    bus_.connect(service, path, interface, QStringLiteral("ActivationToken"), this,
                 SLOT(on_activation_token(uint, QString)));
    auto* owners = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owners, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifier::on_owner_changed);
}

void DesktopNotifier::show(const Notification& notification, ClickAction on_click) {
    if (QThread::currentThread() == thread()) {
        show_here({notification, std::move(on_click)});
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, notification, on_click = std::move(on_click)]() mutable {
            show_here({notification, std::move(on_click)});
        },
        Qt::QueuedConnection);
}

void DesktopNotifier::show_here(Queued entry) {
    if (server_) {
        send(std::move(entry));
        return;
    }
    queued_.push_back(std::move(entry));
    ask_capabilities();
}

void DesktopNotifier::ask_capabilities() {
    if (asking_capabilities_) return;
    asking_capabilities_ = true;
    const std::uint64_t generation = owner_generation_;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        asking_capabilities_ = false;
        if (reply.isError()) {
            // No service: drop what waits, and ask again next time.
            queued_.clear();
            return;
        }
        if (generation != owner_generation_) {
            // The service changed hands meanwhile: the answer may be the
            // earlier server's. Ask the one that owns it now.
            if (!queued_.empty()) ask_capabilities();
            return;
        }
        // The sender of the answer is the server's unique name.
        capabilities_known({reply.reply().service(), reply.value().contains(QStringLiteral("body-markup"))});
    });
}

void DesktopNotifier::capabilities_known(Server server) {
    server_ = std::move(server);
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& entry : queued) send(std::move(entry));
}

void DesktopNotifier::send(Queued entry) {
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), application_id_);
    if (entry.notification.sound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    // Addressed to the server whose capabilities shaped the body, not to
    // whoever owns the service name by the time the call arrives.
    const QString server = server_->unique_name;
    QDBusMessage call = QDBusMessage::createMethodCall(server, path, interface, QStringLiteral("Notify"));
    call << application_id_           // app_name
         << uint{0}                   // replaces_id
         << QString()                 // app_icon: the desktop entry's icon
         << entry.notification.title  // summary: plain text
         << notification_body(entry.notification.body, server_->body_markup)
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int{-1};

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, server, entry = std::move(entry)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    if (!server_left(reply.error().type())) return;
                    // The server left before the call reached it: its
                    // successor, if any, is asked once.
                    if (server_ && server_->unique_name == server) server_.reset();
                    if (entry.attempt == Attempt::Again) return;
                    entry.attempt = Attempt::Again;
                    show_here(std::move(entry));
                    return;
                }
                const uint id = reply.value();
                // A server that left meanwhile reports no click; its ids mean
                // nothing to the next one.
                if (server_ && server_->unique_name == server) {
                    const std::uint64_t serial = ++next_serial_;
                    waiting_[id] = Waiting{std::move(entry.on_click), {}, serial, server};
                    QTimer::singleShot(wait_, this, [this, id, serial] {
                        const auto found = waiting_.find(id);
                        if (found != waiting_.end() && found->second.serial == serial) waiting_.erase(found);
                    });
                }
                emit shown(id);
            });
}

void DesktopNotifier::on_owner_changed(const QString& /*service_name*/, const QString& /*old_owner*/,
                                       const QString& new_owner) {
    // A new server, or none: what it renders is learnt again before the next
    // notification. What the earlier server showed can no longer be clicked.
    ++owner_generation_;
    server_.reset();
    std::erase_if(waiting_, [&](const auto& entry) { return entry.second.server != new_owner; });
}

void DesktopNotifier::on_activation_token(uint id, const QString& token) {
    const auto found = waiting_.find(id);
    if (found != waiting_.end()) found->second.activation_token = token;
}

void DesktopNotifier::on_action_invoked(uint id, const QString& /*action_key*/) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) return;
    Waiting entry = std::move(found->second);
    waiting_.erase(found);
    if (entry.on_click) entry.on_click(entry.activation_token);
}

void DesktopNotifier::on_notification_closed(uint id, uint /*reason*/) {
    // Servers may close a notification right after its action was invoked; the
    // entry is gone by then.
    waiting_.erase(id);
}

}  // namespace shell
