#include "framework/core/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace framework {
namespace {

using Role = SingleInstance::Role;

// How often a launch looks again while the running instance is busy, starts
// or quits.
constexpr qint64 retry_interval_ms = 50;
constexpr qint64 largest_message = 1 << 20;
// The running instance's answers: it took the launch, or the message is of
// another version than its own.
constexpr char acknowledgement = 'k';
constexpr char another_version = 'v';

// $XDG_RUNTIME_DIR, or a private folder of ours under the temporary folder.
Result<QString> runtime_folder_for(const QString& name, const QString& given) {
    if (!given.isEmpty()) return given;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir()) return runtime;
    const QString folder = QDir::tempPath() + QStringLiteral("/%1-%2").arg(name).arg(::getuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        return fail(QStringLiteral("The folder %1 is not a private folder of this user.").arg(folder));
    }
    return folder;
}

QString socket_path_in(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name + QStringLiteral(".socket");
}

// The file whose lock the running instance holds from its claim until it has
// let go of everything; the system releases it when the process ends.
QString lock_path_in(const QString& folder, const QString& name) {
    return folder + QLatin1Char('/') + name + QStringLiteral(".instance.lock");
}

QByteArray framed(const QByteArray& body) {
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), message.data());
    return message + body;
}

std::optional<QByteArray> base64_bytes(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// The version a message names; 0 when it names none or is not JSON.
int message_version(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("version")).toInt(0);
}

// Only processes of this user may hand over a launch.
bool peer_is_this_user(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

// An open descriptor, closed with this object.
class Descriptor {
public:
    explicit Descriptor(int value = -1) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    Descriptor(Descriptor&& other) noexcept : value_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return value_; }
    bool valid() const { return value_ >= 0; }
    int release() { return std::exchange(value_, -1); }

private:
    int value_;
};

// Waits until the descriptor is ready for `events`; false when the deadline
// passes first.
bool wait_for(int descriptor, short events, const QDeadlineTimer& deadline) {
    pollfd waiting{descriptor, events, 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// What one attempt at the running instance's socket found.
enum class Attempt {
    HandedOver,     // the running instance took the launch
    NobodyListens,  // no socket, or one that no process listens on
    // The instance did not take the connection or the message by the
    // deadline (its backlog is full, it is stuck), or it closed the connection
    // without an answer (it began to quit).
    NoAnswer,
};

// Hands the framed message to the instance listening at `path`. Every step
// on the socket ends by the deadline: the socket does not block.
Result<Attempt> try_hand_over(const QString& path, const QByteArray& message, const QDeadlineTimer& deadline) {
    const QByteArray path_bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_bytes.size() >= qsizetype(sizeof address.sun_path)) return Attempt::NobodyListens;
    std::memcpy(address.sun_path, path_bytes.constData(), static_cast<std::size_t>(path_bytes.size()));

    const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return Attempt::NobodyListens;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full listen backlog: the instance does not accept connections now.
        if (errno == EAGAIN) return Attempt::NoAnswer;
        if (errno != EINPROGRESS) return Attempt::NobodyListens;
        int error = 0;
        socklen_t size = sizeof error;
        if (!wait_for(socket.get(), POLLOUT, deadline)) return Attempt::NoAnswer;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return Attempt::NobodyListens;
        if (error == EAGAIN) return Attempt::NoAnswer;
        if (error != 0) return Attempt::NobodyListens;
    }
    // Only an instance of this user may receive the launch.
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != ::getuid()) {
        return fail(QStringLiteral("The program listening at %1 is not this user's.").arg(path));
    }

    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t written = ::send(socket.get(), message.constData() + sent,
                                       static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (written > 0) {
            sent += written;
        } else if (written < 0 && errno == EAGAIN) {
            if (!wait_for(socket.get(), POLLOUT, deadline)) return Attempt::NoAnswer;
        } else if (written < 0 && errno != EINTR) {
            return Attempt::NoAnswer;
        }
    }
    char answer = 0;
    ssize_t received = 0;
    do {
        if (!wait_for(socket.get(), POLLIN, deadline)) return Attempt::NoAnswer;
        received = ::recv(socket.get(), &answer, 1, 0);
    } while (received < 0 && (errno == EINTR || errno == EAGAIN));
    if (received != 1) return Attempt::NoAnswer;
    if (answer == acknowledgement) return Attempt::HandedOver;
    return fail(QStringLiteral("The running instance at %1 is another version of this program and must be restarted.")
                    .arg(path));
}

// Takes the instance lock unless another process holds it: the open
// descriptor that holds it, or none.
Result<Descriptor> try_lock(const QString& path) {
    Descriptor lock(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) {
        return fail(QStringLiteral("Could not open the instance lock %1: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EWOULDBLOCK || errno == EINTR) return Descriptor();
    return fail(QStringLiteral("Could not take the instance lock %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

struct Claimed {
    Role role;
    Descriptor lock;  // held when First
};

// Hands the launch to the running instance (HandedOver), or takes the
// instance lock when no instance runs (First). An instance that holds the
// lock without listening is starting or quitting, and one that does not
// answer may be busy: the launch tries again until the deadline, then fails.
// Plain system calls, so that it also serves before any Qt application exists.
Result<Claimed> hand_over_or_lock(const QString& folder, const QString& name, const SecondLaunch& launch,
                                  const QDeadlineTimer& deadline) {
    const QString socket_path = socket_path_in(folder, name);
    const QByteArray message = framed(encode_second_launch(launch));
    for (;;) {
        const auto attempt = try_hand_over(socket_path, message, deadline);
        if (!attempt) return fail(attempt.error());
        if (*attempt == Attempt::HandedOver) return Claimed{Role::HandedOver, Descriptor()};
        if (*attempt == Attempt::NobodyListens) {
            auto lock = try_lock(lock_path_in(folder, name));
            if (!lock) return fail(lock.error());
            if (lock->valid()) return Claimed{Role::First, std::move(*lock)};
        }
        if (deadline.hasExpired()) {
            return fail(QStringLiteral("The running instance did not answer at %1.").arg(socket_path));
        }
        ::poll(nullptr, 0, static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, retry_interval_ms)));
    }
}

}  // namespace

QByteArray encode_second_launch(const SecondLaunch& launch) {
    QJsonArray arguments;
    for (const QByteArray& argument : launch.arguments) arguments.append(QString::fromLatin1(argument.toBase64()));
    const QJsonObject message{
        {QStringLiteral("version"), second_launch_version},
        {QStringLiteral("arguments"), arguments},
        {QStringLiteral("workingDirectory"), QString::fromLatin1(launch.working_directory.toBase64())},
        {QStringLiteral("activationToken"), launch.activation_token}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

std::optional<SecondLaunch> decode_second_launch(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject message = document.object();
    if (message.value(QStringLiteral("version")) != QJsonValue(second_launch_version)) return std::nullopt;
    const QJsonValue arguments = message.value(QStringLiteral("arguments"));
    if (!arguments.isArray()) return std::nullopt;
    SecondLaunch launch;
    for (const QJsonValue& argument : arguments.toArray()) {
        auto bytes = base64_bytes(argument);
        if (!bytes) return std::nullopt;
        launch.arguments.append(std::move(*bytes));
    }
    auto folder = base64_bytes(message.value(QStringLiteral("workingDirectory")));
    if (!folder) return std::nullopt;
    launch.working_directory = std::move(*folder);
    // Optional: a launch without a token still hands over.
    launch.activation_token = message.value(QStringLiteral("activationToken")).toString();
    return launch;
}

QString activation_token_from_environment() {
    const QString wayland = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    if (!wayland.isEmpty()) return wayland;
    return qEnvironmentVariable("DESKTOP_STARTUP_ID");
}

SingleInstance::SingleInstance(QString name, QString runtime_folder, QObject* parent)
    : QObject(parent), name_(std::move(name)), folder_(std::move(runtime_folder)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock: the next instance finds no socket of ours.
    stop_taking_launches();
    delete server_;
    if (lock_descriptor_ >= 0) ::close(lock_descriptor_);
}

QString SingleInstance::socket_path() const {
    return socket_path_in(folder_, name_);
}

Result<SingleInstance::Role> SingleInstance::hand_over_early(const QString& name, const SecondLaunch& launch,
                                                             QDeadlineTimer deadline, const QString& runtime_folder) {
    const auto folder = runtime_folder_for(name, runtime_folder);
    if (!folder) return Role::First;  // claim() reports it
    // The lock, when taken here, is let go again: claim() decides under it.
    const auto claimed = hand_over_or_lock(*folder, name, launch, deadline);
    if (!claimed) return fail(claimed.error());
    return claimed->role;
}

void SingleInstance::on_second_launch(std::function<void(const SecondLaunch&)> handler) {
    handler_ = std::move(handler);
}

Result<SingleInstance::Role> SingleInstance::claim(const SecondLaunch& launch, QDeadlineTimer deadline) {
    auto folder = runtime_folder_for(name_, folder_);
    if (!folder) return fail(folder.error());
    folder_ = *folder;

    // Under the lock no other instance runs: a socket left by an instance
    // that ended is stale.
    auto claimed = hand_over_or_lock(folder_, name_, launch, deadline);
    if (!claimed) return fail(claimed.error());
    if (claimed->role == Role::HandedOver) return Role::HandedOver;
    QLocalServer::removeServer(socket_path());
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socket_path())) {
        return fail(
            QStringLiteral("Could not listen for later launches on %1: %2").arg(socket_path(), server->errorString()));
    }
    server_ = server.release();
    lock_descriptor_ = claimed->lock.release();
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
    // Once the event loop has ended, no launch would be answered: a later
    // launch finds no socket and waits for the lock instead.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &SingleInstance::stop_taking_launches);
    return Role::First;
}

void SingleInstance::stop_taking_launches() {
    if (server_ == nullptr || !server_->isListening()) return;
    // Closing removes the socket file and the connections not taken yet.
    server_->close();
    // The connections taken but not answered close too (not deleted here:
    // this may run inside one of their handlers), and their launches look
    // again.
    for (QLocalSocket* socket : server_->findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!socket->property("answered").toBool()) socket->abort();
    }
}

void SingleInstance::accept_connections() {
    const auto answer = [](QLocalSocket* socket, char value) {
        socket->setProperty("answered", true);
        socket->write(QByteArray(1, value));
        socket->flush();
        socket->disconnectFromServer();
    };
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peer_is_this_user(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded, answer] {
            if (!guarded) return;
            QLocalSocket* socket = guarded;
            if (socket->property("handled").toBool()) return;
            // No launch is taken once the quit is decided.
            if (!server_->isListening()) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < 4) return;
            quint32 size = 0;
            socket->peek(reinterpret_cast<char*>(&size), 4);
            size = qFromBigEndian(size);
            if (size > largest_message) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(4 + size)) return;
            socket->read(4);
            const QByteArray body = socket->read(size);
            socket->setProperty("handled", true);
            const auto launch = decode_second_launch(body);
            if (!launch) {
                // A message that names another version than ours (or none,
                // or that is no JSON at all) comes from another version of
                // the program: its launch tells the person to restart this
                // one. A message of our version that does not read is dropped.
                if (message_version(body) != second_launch_version) {
                    answer(socket, another_version);
                } else {
                    socket->abort();
                }
                return;
            }
            answer(socket, acknowledgement);
            if (handler_) handler_(*launch);
        });
    }
}

}  // namespace framework
