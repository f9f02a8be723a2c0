/*
 * Supplies the fixed texts, hosts and URLs by which the program is known. Addresses are put
 * together from the host functions, and the update endpoint stays a template until
 * fill_update_endpoint() puts in the target and architecture.
 */
#include "config/identity.h"

#include "config/build_settings.h"

namespace config {

QString product_name() {
    return QStringLiteral("Zorvik Mail");
}

QString version_text() {
    return QString::fromLatin1(build::version);
}

QString identifier() {
    return QStringLiteral("io.zorvik.mail");
}

QString package_name() {
    return QStringLiteral("zorvik-corvane");
}

QString executable_name() {
    return QStringLiteral("zorvik-mail");
}

QString mail_host() {
    return QString::fromUtf8(build::mail_host);
}

QString maker_domain() {
    return QString::fromUtf8(build::maker_domain);
}

QString update_host() {
    return QString::fromUtf8(build::update_host);
}

QString updater_pubkey() {
    return QString::fromLatin1(build::updater_pubkey);
}

QUrl built_in_mail_server() {
    // StrictMode repairs nothing: a mail host that makes a malformed URL gives an invalid QUrl.
    return QUrl(QStringLiteral("https://") + mail_host() + u'/', QUrl::StrictMode);
}

QString update_endpoint_template() {
    return QStringLiteral("https://") + update_host() + QStringLiteral("/api/desktop/mail/update/{{target}}-{{arch}}");
}

QString update_target() {
    return QStringLiteral("linux");
}

// Settled by the compiler's target, so a 32-bit x86 build reports "i686" on a 64-bit PC too.
QString update_arch() {
#if defined(__x86_64__)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__)
    return QStringLiteral("aarch64");
#elif defined(__i386__)
    return QStringLiteral("i686");
#else
    return QStringLiteral("unknown");
#endif
}

QString fill_update_endpoint(const QString& endpoint) {
    QString filled = endpoint;
    // Replaces every occurrence: on x86-64 "{{target}}-{{arch}}" becomes "linux-x86_64". Text
    // without placeholders stays as it is.
    filled.replace(QStringLiteral("{{target}}"), update_target());
    filled.replace(QStringLiteral("{{arch}}"), update_arch());
    return filled;
}

}  // namespace config
