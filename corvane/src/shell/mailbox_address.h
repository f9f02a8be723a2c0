#pragma once

// The address the mailbox window opens on the mail server.

#include <QString>
#include <QUrl>

#include <optional>

namespace shell {

// The address the window "mail" opens: the mail server's "/dashboard/mail"
// (its own path, query and fragment replaced; the server's address unchanged
// when the join fails), with the query pair "mailto"=<pending text>,
// form-urlencoded, appended when a mailto: text is pending.
QUrl mailbox_address(const QUrl& home, const std::optional<QString>& pending_mailto);

}  // namespace shell
