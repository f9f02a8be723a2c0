#pragma once

// A private session bus for tests, with a monitor on it.

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A session bus of the test's own (dbus-daemon), so that a fake notification
// service never meets another test's, and a dbus-monitor on it.
class PrivateBus {
public:
    PrivateBus() {
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_.waitForStarted();
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }
    // A new connection of its own. Qt keeps connections by name, so every
    // connection gets a name no other bus of the run uses.
    QDBusConnection connect(const QString& name) {
        static int serial = 0;
        names_ << QStringLiteral("%1-%2").arg(name).arg(++serial);
        return QDBusConnection::connectToBus(address_, names_.last());
    }

private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// dbus-monitor on the private bus, collecting its output.
class BusMonitor {
public:
    BusMonitor(const QString& address, const QStringList& match_rules) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("dbus-monitor"), QStringList{QStringLiteral("--address"), address} + match_rules);
        process_.waitForStarted();
        // dbus-monitor prints its own NameAcquired/NameLost lines once it listens.
        process_.waitForReadyRead(5000);
    }
    ~BusMonitor() {
        process_.kill();
        process_.waitForFinished();
    }
    QString output() {
        process_.waitForReadyRead(200);
        text_ += QString::fromUtf8(process_.readAll());
        return text_;
    }

private:
    QProcess process_;
    QString text_;
};
