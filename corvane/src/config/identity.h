#pragma once

// The program's identity and the hosts it talks to, fixed at build time.
// Every host the program uses derives from the build settings (CMake cache
// variables ZORVIK_MAIL_HOST, ZORVIK_MAKER_DOMAIN, ZORVIK_UPDATE_HOST and
// ZORVIK_UPDATER_PUBKEY).

#include <QString>
#include <QUrl>

namespace config {

QString product_name();     // "Zorvik Mail"
QString version_text();     // "0.1.36"
QString identifier();       // "io.zorvik.mail"; also the desktop file's name
QString package_name();     // "zorvik-corvane"
QString executable_name();  // "zorvik-mail"

QString mail_host();       // the maker's mail host, e.g. "mail.zorvik.example"
QString maker_domain();    // the maker's domain, e.g. "zorvik.example"
QString update_host();     // the maker's update host
QString updater_pubkey();  // Base64 of the two-line minisign public key file

// The built-in mail server address: https, the mail host, no path ("https://<mail host>/").
QUrl built_in_mail_server();

// The updater endpoint as configured, with "{{target}}" and "{{arch}}" kept literally:
// "https://<update host>/api/desktop/mail/update/{{target}}-{{arch}}".
QString update_endpoint_template();

// What the updater fills in when it makes a check: "linux" and the processor
// name ("x86_64" on 64-bit PCs).
QString update_target();
QString update_arch();

// `endpoint` with "{{target}}" and "{{arch}}" replaced by update_target() and update_arch().
QString fill_update_endpoint(const QString& endpoint);

}  // namespace config
