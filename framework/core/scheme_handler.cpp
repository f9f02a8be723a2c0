/*
 * Answers the engine's requests for local addresses. A reply address is looked up in the byte
 * store together with the requester's origin; other addresses must name the local host and go to
 * the asset provider. Both kinds of body leave through a buffer.
 */
#include "framework/core/scheme_handler.h"

#include "framework/core/local_origin.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>

namespace framework::detail {

// `replies` is not owned and is used without a null check; without `assets`, page requests end in
// UrlNotFound.
LocalSchemeHandler::LocalSchemeHandler(std::shared_ptr<const AssetProvider> assets, BytesStore* replies,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)), replies_(replies) {}

QByteArray content_type_for(const QString& path) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        // Only the last segment counts: "/v1.2/guide" has no dot there and becomes text/html,
        // while an unknown extension gives application/octet-stream.
        return path.endsWith(QLatin1Char('/')) || !path.section(QLatin1Char('/'), -1).contains(QLatin1Char('.'))
                   ? QByteArrayLiteral("text/html")
                   : QByteArrayLiteral("application/octet-stream");
    }
    return type.name().toLatin1();
}

void LocalSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (BytesStore::is_reply_address(url)) {
        auto bytes = replies_->take(url, origin_of(job->initiator()));
        if (!bytes || job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // The engine reads the buffer after this method returns, so it belongs to the job and goes
        // with it.
        auto* buffer = new QBuffer(job);
        buffer->setData(std::move(*bytes));
        buffer->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("application/octet-stream"), buffer);
        return;
    }
    if (!assets_ || url.host() != QLatin1String(local_host)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto asset = assets_->serve(url);
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The path decides only when the provider names no type.
    const QByteArray type = asset->mime_type.isEmpty() ? content_type_for(url.path()) : asset->mime_type;
    auto* buffer = new QBuffer(job);
    buffer->setData(std::move(asset->body));
    buffer->open(QIODevice::ReadOnly);
    job->reply(type, buffer);
}

}  // namespace framework::detail
