#pragma once

// A loopback TLS certificate made for a test.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace update::testing {

// A self-signed certificate for the address 127.0.0.1 with its key, made by
// openssl in the given folder.
struct LoopbackCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static LoopbackCertificate make(const QString& folder);

    // The system's TLS configuration that trusts this certificate alone.
    QSslConfiguration trusting_configuration() const;
};

}  // namespace update::testing
