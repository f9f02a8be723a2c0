#include "shell/mail_server.h"

#include "config/identity.h"
#include "framework/url/url.h"

#include <QStringDecoder>

#include <cstdlib>

namespace shell {

QUrl resolve_mail_server(const std::optional<QByteArray>& environment_value, const QUrl& built_in) {
    if (!environment_value) return built_in;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*environment_value);
    if (decoder.hasError()) return built_in;
    if (const auto parsed = framework::url::parse(text)) return *parsed;
    return built_in;
}

QUrl mail_server_from_environment() {
    const char* value = std::getenv("ZORVIK_MAIL_SERVER");
    return resolve_mail_server(value ? std::optional<QByteArray>(value) : std::nullopt, config::built_in_mail_server());
}

}  // namespace shell
