#pragma once

// A file-manager service for tests on a private session bus.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <vector>

// The file manager's ShowItems on a test bus: records what it was asked to
// show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    struct Shown {
        QStringList uris;
        QString startup_id;
    };

    explicit FakeFileManager(QDBusConnection bus) : bus_(std::move(bus)) {
        bus_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), this, QDBusConnection::ExportAllSlots);
        bus_.registerService(QStringLiteral("org.freedesktop.FileManager1"));
    }

    std::vector<Shown> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startup_id) { shown.push_back({uris, startup_id}); }

private:
    QDBusConnection bus_;
};
