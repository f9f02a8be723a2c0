#include "framework/core/local_origin.h"

#include "framework/url/url.h"

#include <QWebEngineUrlScheme>

namespace framework {

void register_local_scheme() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    QWebEngineUrlScheme scheme(local_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    // Secure: pages are secure contexts (crypto.randomUUID and the like).
    // CORS: remote pages of the application may read one-time reply addresses.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl local_url(const QString& path) {
    QUrl url;
    url.setScheme(QString::fromLatin1(local_scheme));
    url.setHost(QString::fromLatin1(local_host));
    url.setPath(path.isEmpty() ? QStringLiteral("/") : path);
    return url;
}

bool is_local_origin(const QUrl& url) {
    return url.scheme() == QLatin1String(local_scheme) && url.host() == QLatin1String(local_host) && url.port() == -1;
}

QString origin_of(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return {};
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("file") || scheme == QLatin1String("blob") || scheme == QLatin1String("data") ||
        scheme == QLatin1String("about"))
        return {};
    // An IPv6 address keeps its brackets, as a browser's location.origin has them.
    QString origin = scheme + QStringLiteral("://") + url::host(url).value_or(QString()).toLower();
    if (const auto port = url::effective_port(url)) origin += QLatin1Char(':') + QString::number(*port);
    return origin;
}

}  // namespace framework
