#include "framework/core/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QtEndian>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace framework {
namespace {

constexpr int answer_timeout_ms = 5000;
constexpr int lock_timeout_ms = 10000;
constexpr qint64 largest_message = 1 << 20;
constexpr char acknowledgement = 'k';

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

// Only processes of this user may hand over a launch.
bool peer_is_this_user(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == ::getuid();
}

// Hands the launch to the instance listening at `path`: HandedOver when it
// took the launch, First when nobody listens there (no socket, or one left by
// an instance that ended), a failure when an instance listens but does not
// take it. Plain system calls, so that it also serves before any Qt
// application exists.
Result<SingleInstance::Role> hand_over_at(const QString& path, const SecondLaunch& launch) {
    using Role = SingleInstance::Role;
    const QByteArray path_bytes = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_bytes.size() >= qsizetype(sizeof address.sun_path)) return Role::First;
    std::memcpy(address.sun_path, path_bytes.constData(), static_cast<std::size_t>(path_bytes.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return Role::First;
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Role::First;
    // Only an instance of this user may receive the launch.
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::getuid()) {
        return fail(QStringLiteral("The program listening at %1 is not this user's.").arg(path));
    }

    const QByteArray message = framed(encode_second_launch(launch));
    const auto not_answered = [&path] {
        return fail(QStringLiteral("The running instance did not answer at %1.").arg(path));
    };
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t written = ::send(descriptor, message.constData() + sent,
                                       static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return not_answered();
        sent += written;
    }
    pollfd waiting{descriptor, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, answer_timeout_ms);
    } while (ready < 0 && errno == EINTR);
    char answer = 0;
    if (ready <= 0 || ::recv(descriptor, &answer, 1, 0) != 1 || answer != acknowledgement) return not_answered();
    return Role::HandedOver;
}

}  // namespace

QByteArray encode_second_launch(const SecondLaunch& launch) {
    QJsonArray arguments;
    for (const QByteArray& argument : launch.arguments) arguments.append(QString::fromLatin1(argument.toBase64()));
    const QJsonObject message{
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

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socket_path() const {
    return folder_ + QLatin1Char('/') + name_ + QStringLiteral(".socket");
}

Result<SingleInstance::Role> SingleInstance::hand_over_early(const QString& name, const SecondLaunch& launch,
                                                             const QString& runtime_folder) {
    const auto folder = runtime_folder_for(name, runtime_folder);
    if (!folder) return Role::First;  // claim() reports it
    return hand_over_at(*folder + QLatin1Char('/') + name + QStringLiteral(".socket"), launch);
}

void SingleInstance::on_second_launch(std::function<void(const SecondLaunch&)> handler) {
    handler_ = std::move(handler);
}

Result<SingleInstance::Role> SingleInstance::claim(const SecondLaunch& launch) {
    auto folder = runtime_folder_for(name_, folder_);
    if (!folder) return fail(folder.error());
    folder_ = *folder;

    // The lock keeps two launches from both finding no instance and both listening.
    QLockFile lock(folder_ + QLatin1Char('/') + name_ + QStringLiteral(".lock"));
    if (!lock.tryLock(lock_timeout_ms)) {
        return fail(QStringLiteral("Another launch holds the start-up lock %1.").arg(lock.fileName()));
    }

    // An instance that listens but does not answer keeps its socket: never take
    // it from a running instance.
    const auto handed_over = hand_over_at(socket_path(), launch);
    if (!handed_over || *handed_over == Role::HandedOver) return handed_over;

    // Nobody answers: a socket left by an instance that ended is stale.
    QLocalServer::removeServer(socket_path());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket_path())) {
        const QString reason = server_->errorString();
        server_.reset();
        return fail(QStringLiteral("Could not listen for later launches on %1: %2").arg(socket_path(), reason));
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept_connections);
    return Role::First;
}

void SingleInstance::accept_connections() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peer_is_this_user(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded) return;
            QLocalSocket* socket = guarded;
            if (socket->property("handled").toBool()) return;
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
            const auto launch = decode_second_launch(socket->read(size));
            socket->setProperty("handled", true);
            if (!launch) {
                socket->abort();
                return;
            }
            socket->write(QByteArray(1, acknowledgement));
            socket->flush();
            socket->disconnectFromServer();
            if (handler_) handler_(*launch);
        });
    }
}

}  // namespace framework
