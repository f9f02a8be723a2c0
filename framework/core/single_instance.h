#pragma once
// One running instance per user: the first holds a lock file and listens on a
// local socket in $XDG_RUNTIME_DIR; a later launch hands over its command line
// and working directory and ends. An instance whose quit is decided stops
// taking launches but keeps its lock until it has let go of everything, so a
// launch in the meantime waits for it to end and then becomes the first
// instance.

#include "framework/core/result.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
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

// The version of the message below. A running instance takes only a message
// of its own version (a program replaced by a newer one while it runs meets
// launches of the newer one): count it up with every change of the message.
inline constexpr int second_launch_version = 2;

// The message a later launch sends, without its length prefix: compact JSON
// with its version, and arguments and working directory as Base64 of their
// bytes, so every byte value reaches the running instance unchanged. Nothing
// when a message does not read as one.
QByteArray encode_second_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_second_launch(const QByteArray& body);

// The activation token this process was launched with: $XDG_ACTIVATION_TOKEN
// (Wayland), else $DESKTOP_STARTUP_ID (X11); empty when neither is set.
QString activation_token_from_environment();

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role { First, HandedOver };

    // How long a launch waits in all for a running instance: to connect, to
    // send, for the answer, and for an instance that quits to end. Then it
    // fails, naming the instance that did not answer.
    static constexpr std::chrono::seconds launch_patience{60};

    // name: the socket's base name (the application identifier). runtime_folder:
    // empty means $XDG_RUNTIME_DIR, or a private folder under the temporary
    // folder when that is not set.
    explicit SingleInstance(QString name, QString runtime_folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands the launch to a running instance (HandedOver: the caller exits with
    // code 0 before building any window), or takes the instance lock for the
    // life of this object, removes a stale socket and starts listening (First).
    // While another instance holds the lock without listening (it is starting
    // or quitting), it tries again until the deadline. Once the event loop
    // has ended it stops taking launches, if it was not told so before.
    // Needs a QCoreApplication.
    Result<Role> claim(const SecondLaunch& launch, QDeadlineTimer deadline);

    // Before any Qt application exists: hands the launch to a running instance
    // with plain system calls, so that a later launch ends without building its
    // GUI. HandedOver when the running instance took the launch; First when no
    // instance runs (after waiting for one that quits to end; the caller goes
    // on to build its application and claim(), which decides under the lock);
    // a failure when an instance does not take the launch by the deadline or
    // refuses it.
    static Result<Role> hand_over_early(const QString& name, const SecondLaunch& launch, QDeadlineTimer deadline,
                                        const QString& runtime_folder = {});

    // Called on the main thread for each launch handed over to this instance.
    void on_second_launch(std::function<void(const SecondLaunch&)> handler);

    QString socket_path() const;

    // Once the quit is decided, before the event loop is told to end: no
    // launch is answered any more. The socket goes, and a connection whose
    // message was not answered yet (read or not) is closed without an answer,
    // so that its launch tries again: it waits for this instance to end and
    // then starts as the first one. The lock stays until this object goes.
    void stop_taking_launches();

private:
    void accept_connections();
    QString name_;
    QString folder_;
    // The instance lock, held from the claim to the end of this object.
    int lock_descriptor_ = -1;
    // Listening from the claim until no launch is taken any more; the
    // connections it accepted are its children.
    QLocalServer* server_ = nullptr;
    std::function<void(const SecondLaunch&)> handler_;
};

}  // namespace framework
