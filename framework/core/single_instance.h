#pragma once
// One running instance per user: the first listens on a local socket in
// $XDG_RUNTIME_DIR; a later launch hands over its command line and working
// directory and ends.

#include "framework/core/result.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace framework {

// A launch as the system gave it: arguments and folder are bytes, since a
// Linux file name need not be valid UTF-8.
struct SecondLaunch {
    QByteArrayList arguments;  // the whole command line, program path first
    QByteArray working_directory;
    // The launching desktop's activation token, so that the running instance
    // may bring its window forward; empty when the launch had none.
    QString activation_token = {};
};

// The message a later launch sends, without its length prefix: compact JSON
// whose arguments and working directory are Base64 of their bytes, so every
// byte value reaches the running instance unchanged. Nothing when a message
// does not read as one.
QByteArray encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(const QByteArray& body);

// The activation token this process was launched with: $XDG_ACTIVATION_TOKEN
// (Wayland), else $DESKTOP_STARTUP_ID (X11); empty when neither is set.
QString activation_token_from_environment();

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { First, HandedOver };

    // name: the socket's base name (the application identifier). runtime_folder:
    // empty means $XDG_RUNTIME_DIR, or a private folder under the temporary
    // folder when that is not set.
    explicit SingleInstance(QString name, QString runtime_folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Under a lock file: hands the launch to a running instance (HandedOver: the
    // caller exits with code 0 before building any window), or removes a stale
    // socket and starts listening (First). Needs a QCoreApplication.
    Result<Role> claim(const SecondLaunch& launch);

    // Before any Qt application exists: hands the launch to a running instance
    // with plain system calls, so that a later launch ends without building its
    // GUI. HandedOver when the running instance took the launch; First when no
    // instance listens there (the caller goes on to build its application and
    // claim(), which decides under the lock); a failure when an instance
    // listens but does not take the launch.
    static Result<Role> hand_over_early(const QString& name, const SecondLaunch& launch,
                                        const QString& runtime_folder = {});

    // Called on the main thread for each launch handed over to this instance.
    void on_second_launch(std::function<void(const SecondLaunch&)> handler);

    QString socket_path() const;

private:
    void accept_connections();
    QString name_;
    QString folder_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const SecondLaunch&)> handler_;
};

}  // namespace framework
