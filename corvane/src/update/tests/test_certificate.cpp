/*
 * Makes a short-lived key and self-signed certificate with the openssl command line tool, then
 * reads both files back into Qt's types.
 */
#include "update/tests/test_certificate.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace update::testing {
namespace {

QByteArray read(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

}  // namespace

LoopbackCertificate LoopbackCertificate::make(const QString& folder) {
    const QString key_path = folder + "/loopback.key";
    const QString certificate_path = folder + "/loopback.crt";
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The key is left unencrypted, so it loads without a passphrase. The IP entry in
    // subjectAltName is what a client matches against the address 127.0.0.1.
    openssl.start(
        QStringLiteral("openssl"),
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key_path,
         "-out", certificate_path, "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2"});
    openssl.closeWriteChannel();
    EXPECT_TRUE(openssl.waitForFinished(60000)) << "openssl did not finish";
    EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAll().toStdString();
    return {QSslCertificate(read(certificate_path)), QSslKey(read(key_path), QSsl::Ec)};
}

QSslConfiguration LoopbackCertificate::trusting_configuration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Replaces the list of authorities instead of adding to it, so servers certified by the
    // system's authorities are refused.
    configuration.setCaCertificates({certificate});
    return configuration;
}

}  // namespace update::testing
