#include "shell/external_links.h"

#include <QDesktopServices>

namespace shell {

void DesktopOpener::open(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

bool is_external_scheme(QStringView scheme) {
    return scheme == u"tel" || scheme == u"http" || scheme == u"https" || scheme == u"reduzi";
}

void open_external_link(const QUrl& url, ExternalOpener& opener) {
    const QString scheme = url.scheme();
    if (scheme.isEmpty() || !is_external_scheme(scheme)) return;
    opener.open(url);
}

}  // namespace shell
