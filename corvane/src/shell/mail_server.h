#pragma once

// The mail server's address, built in or from the environment.

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace shell {

// The mail server's address: the value of ZORVIK_MAIL_SERVER when it is set,
// is valid UTF-8 and parses as an absolute URL (any scheme, used unchanged);
// otherwise the built-in address. Nothing is reported either way.
QUrl resolve_mail_server(const std::optional<QByteArray>& environment_value, const QUrl& built_in);

// The same, reading the environment.
QUrl mail_server_from_environment();

}  // namespace shell
