#include "update/update_transport.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace update {
namespace {

// One request's answer, handed from the transport's thread to the waiting one.
struct Pending {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<Result<HttpAnswer>> result;

    // The first result counts; later ones are dropped.
    void complete(Result<HttpAnswer> outcome) {
        std::lock_guard lock(mutex);
        if (result) {
            return;
        }
        result = std::move(outcome);
        finished.notify_all();
    }

    // Hands the result over (a release is hundreds of megabytes: never copied).
    Result<HttpAnswer> wait() {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return result.has_value(); });
        return std::move(*result);
    }
};

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = 1024 * kib;
    if (bytes >= mib && bytes % mib == 0) {
        return std::to_string(bytes / mib) + " MiB";
    }
    if (bytes >= kib && bytes % kib == 0) {
        return std::to_string(bytes / kib) + " KiB";
    }
    return std::to_string(bytes) + " bytes";
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) {
        const auto seconds = duration.count() / 1000;
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return std::to_string(duration.count()) + " milliseconds";
}

// An answer whose status the server sent, as opposed to a failure of the
// connection or of the protocol.
bool is_status_error(QNetworkReply::NetworkError error) {
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Lives on the transport's thread and runs its requests there.
class Worker : public QObject {
public:
    explicit Worker(TransportOptions options) : options_(std::move(options)) {}

    void start(const TransportRequest& request, const std::shared_ptr<Pending>& pending) {
        const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) {
            pending->complete(
                fail("The address of " + request.what + " is not an http or https address: " + request.url));
            return;
        }
        QNetworkRequest network_request(url);
        network_request.setRawHeader("Accept", QByteArray::fromStdString(request.accept));
        network_request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(options_.user_agent));
        network_request.setTransferTimeout(static_cast<int>(options_.inactivity_limit.count()));
        network_request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        network_request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (options_.tls) {
            network_request.setSslConfiguration(*options_.tls);
        }

        // A manager of its own for each request: no connection, cookie or
        // cache is shared between requests.
        auto* manager = new QNetworkAccessManager(this);
        QNetworkReply* reply = manager->get(network_request);
        // The network thread waits while this much is unread, so the reply's
        // own buffer never holds a second copy of a large body.
        reply->setReadBufferSize(qint64{4} << 20);
        replies_.insert(reply);
        // The body is kept once, where the answer takes it from; room for an
        // announced length is made at once, within the limit.
        auto body = std::make_shared<std::vector<std::uint8_t>>();
        const auto append = [reply, body] {
            const qint64 available = reply->bytesAvailable();
            if (available <= 0) return;
            const std::size_t held = body->size();
            body->resize(held + static_cast<std::size_t>(available));
            const qint64 read = reply->read(reinterpret_cast<char*>(body->data() + held), available);
            body->resize(held + static_cast<std::size_t>(std::max<qint64>(read, 0)));
        };

        const auto finish = [this, manager, reply, pending](Result<HttpAnswer> result) {
            QObject::disconnect(reply, nullptr, this, nullptr);
            replies_.erase(reply);
            if (reply->isRunning()) {
                reply->abort();
            }
            manager->deleteLater();
            pending->complete(std::move(result));
        };
        const auto over_limit = [request] {
            return fail("The update host sent more than " + size_text(request.size_limit) + " for " + request.what +
                        ", so Zorvik Mail gave it up.");
        };

        connect(reply, &QNetworkReply::metaDataChanged, this, [reply, body, request, finish, over_limit] {
            bool known = false;
            const qulonglong announced = reply->header(QNetworkRequest::ContentLengthHeader).toULongLong(&known);
            if (known && announced > request.size_limit) {
                finish(over_limit());
                return;
            }
            if (known && announced > body->capacity()) {
                body->reserve(static_cast<std::size_t>(announced));
            }
        });
        connect(reply, &QNetworkReply::readyRead, this, [body, append, request, finish, over_limit] {
            append();
            if (static_cast<std::uint64_t>(body->size()) > request.size_limit) {
                finish(over_limit());
            }
        });
        connect(reply, &QNetworkReply::finished, this, [this, reply, body, append, request, finish, over_limit] {
            if (reply->isOpen()) {
                append();
            }
            if (static_cast<std::uint64_t>(body->size()) > request.size_limit) {
                return finish(over_limit());
            }
            const QNetworkReply::NetworkError error = reply->error();
            // The transport aborts a request only after disconnecting from
            // it, so a cancelled request here is one that went quiet.
            if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError) {
                return finish(fail("The update host sent nothing for " + duration_text(options_.inactivity_limit) +
                                   " while Zorvik Mail was fetching " + request.what + "."));
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid() || !is_status_error(error)) {
                return finish(fail(reply->errorString().toStdString()));
            }
            HttpAnswer answer;
            answer.status = status.toInt();
            answer.reason_phrase =
                reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
            answer.body = std::move(*body);
            finish(std::move(answer));
        });
    }

    // Gives up every request in flight; their waiters were told already.
    void abort_all() {
        const std::set<QNetworkReply*> replies = std::move(replies_);
        replies_.clear();
        for (QNetworkReply* reply : replies) {
            QObject::disconnect(reply, nullptr, this, nullptr);
            reply->abort();
        }
    }

private:
    TransportOptions options_;
    std::set<QNetworkReply*> replies_;
};

}  // namespace

struct UpdateTransport::Shared {
    QThread thread;
    Worker* worker = nullptr;
    std::mutex mutex;
    bool stopped = false;
    std::set<std::shared_ptr<Pending>> waiting;
};

UpdateTransport::UpdateTransport(TransportOptions options) : shared_(std::make_shared<Shared>()) {
    shared_->thread.setObjectName(QStringLiteral("update transport"));
    shared_->worker = new Worker(std::move(options));
    shared_->worker->moveToThread(&shared_->thread);
    QObject::connect(&shared_->thread, &QThread::finished, shared_->worker, &QObject::deleteLater);
    shared_->thread.start();
}

UpdateTransport::~UpdateTransport() {
    stop();
}

Result<HttpAnswer> UpdateTransport::get(const TransportRequest& request) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) {
            return fail(quitting_text);
        }
        shared_->waiting.insert(pending);
        Worker* worker = shared_->worker;
        QMetaObject::invokeMethod(
            worker, [worker, request, pending] { worker->start(request, pending); }, Qt::QueuedConnection);
    }
    Result<HttpAnswer> result = pending->wait();
    std::lock_guard lock(shared_->mutex);
    shared_->waiting.erase(pending);
    return result;
}

void UpdateTransport::stop() {
    std::set<std::shared_ptr<Pending>> waiting;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) {
            return;
        }
        shared_->stopped = true;
        waiting = std::move(shared_->waiting);
        shared_->waiting.clear();
    }
    for (const auto& pending : waiting) {
        pending->complete(fail(quitting_text));
    }
    // The worker's thread only ever waits for its event loop, so this returns
    // as soon as it has given up what is in flight.
    Worker* worker = shared_->worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->abort_all(); }, Qt::BlockingQueuedConnection);
    shared_->thread.quit();
    shared_->thread.wait();
}

}  // namespace update
