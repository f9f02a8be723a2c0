#pragma once

// A notification service for tests on a private session bus.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

// What a notification server needs to answer: Notify, GetCapabilities,
// CloseNotification. It records the Notify calls. Each server owns the
// service name while it lives, so a test can replace the desktop's server.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString app_name, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QDBusConnection bus, QStringList capabilities)
        : bus_(std::move(bus)), capabilities_(std::move(capabilities)) {
        bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots);
        bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // The server leaves: the service name is free for another one.
    ~FakeNotificationServer() override {
        bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    void send_signal(const QString& name, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                          QStringLiteral("org.freedesktop.Notifications"), name);
        message.setArguments(arguments);
        bus_.send(message);
    }
    // A click as a server reports it: the token, the action, then the close.
    void click(uint id, const QString& token) {
        send_signal(QStringLiteral("ActivationToken"), {id, token});
        send_signal(QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        send_signal(QStringLiteral("NotificationClosed"), {id, uint{2}});
    }

    std::vector<Call> calls;

public slots:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& app_name, uint /*replaces_id*/, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
        calls.push_back({app_name, icon, summary, body, actions, hints});
        return static_cast<uint>(calls.size()) + 40;
    }
    void CloseNotification(uint /*id*/) {}

private:
    QDBusConnection bus_;
    QStringList capabilities_;
};
