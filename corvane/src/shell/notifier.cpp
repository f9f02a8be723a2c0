#include "shell/notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

namespace shell {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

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
}

void DesktopNotifier::show(const Notification& notification, ClickAction on_click) {
    if (QThread::currentThread() == thread()) {
        show_here(notification, std::move(on_click));
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, notification, on_click = std::move(on_click)]() mutable {
            show_here(notification, std::move(on_click));
        },
        Qt::QueuedConnection);
}

void DesktopNotifier::show_here(const Notification& notification, ClickAction on_click) {
    if (body_markup_) {
        send(notification, std::move(on_click));
        return;
    }
    queued_.push_back({notification, std::move(on_click)});
    if (asking_capabilities_) return;
    asking_capabilities_ = true;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        asking_capabilities_ = false;
        if (reply.isError()) {
            // No service: drop what waits, and ask again next time.
            queued_.clear();
            return;
        }
        capabilities_known(reply.value().contains(QStringLiteral("body-markup")));
    });
}

void DesktopNotifier::capabilities_known(bool body_markup) {
    body_markup_ = body_markup;
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& entry : queued) send(entry.notification, std::move(entry.on_click));
}

void DesktopNotifier::send(const Notification& notification, ClickAction on_click) {
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), application_id_);
    if (notification.sound) {
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-email"));
    } else {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << application_id_     // app_name
         << uint{0}             // replaces_id
         << QString()           // app_icon: the desktop entry's icon
         << notification.title  // summary: plain text
         << notification_body(notification.body, *body_markup_)
         << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << int{-1};

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, on_click = std::move(on_click)](QDBusPendingCallWatcher* finished) mutable {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) return;
                const uint id = reply.value();
                const std::uint64_t serial = ++next_serial_;
                waiting_[id] = Waiting{std::move(on_click), {}, serial};
                QTimer::singleShot(wait_, this, [this, id, serial] {
                    const auto found = waiting_.find(id);
                    if (found != waiting_.end() && found->second.serial == serial) waiting_.erase(found);
                });
                emit shown(id);
            });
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
