#pragma once
// The local origin that serves the application's own pages: a custom scheme
// with host syntax, registered as secure, so its pages are secure contexts.

#include <QString>
#include <QUrl>

namespace framework {

// "app"; the origin is "app://localhost".
inline constexpr char local_scheme[] = "app";
inline constexpr char local_host[] = "localhost";

// Registers the scheme with the web engine. Must run before QApplication is
// constructed (Application::register_schemes calls it).
void register_local_scheme();

// "app://localhost" followed by the path, which must begin with "/".
QUrl local_url(const QString& path);

// True when the URL's scheme and host are the local origin's.
bool is_local_origin(const QUrl& url);

// The origin of a URL with a host, as "scheme://host" or "scheme://host:port"
// (a port only when it is not the scheme's default); empty for URLs whose
// origin is opaque (about:, data:, URLs without a host).
QString origin_of(const QUrl& url);

}  // namespace framework
