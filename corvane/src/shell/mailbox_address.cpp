/*
 * Builds the mail page's address from the server's and hangs a pending mailto text on its query.
 */
#include "shell/mailbox_address.h"

#include "framework/url/url.h"

namespace shell {

QUrl mailbox_address(const QUrl& home, const std::optional<QString>& pending_mailto) {
    QUrl address = framework::url::join(home, u"/dashboard/mail").value_or(home);
    if (pending_mailto) {
        const QString pair = framework::url::serialize_query({{QStringLiteral("mailto"), *pending_mailto}});
        const QString query = address.query(QUrl::FullyEncoded);
        // After a failed join, home's own query may still be there: "a=1" becomes
        // "a=1&mailto=...".
        address.setQuery(query.isEmpty() ? pair : query + QLatin1Char('&') + pair, QUrl::StrictMode);
    }
    return address;
}

}  // namespace shell
