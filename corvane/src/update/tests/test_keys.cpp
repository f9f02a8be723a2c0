/*
 * Converts Base64 through Qt and builds minisign public-key files around fresh libsodium keys.
 */
#include "update/tests/test_keys.h"

#include <QByteArray>

#include <sodium.h>

#include <array>

namespace update::testing {

std::string encode_base64(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

std::string decode_base64(std::string_view text) {
    return QByteArray::fromBase64(QByteArray(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
}

// Returns an empty string if libsodium cannot start. The secret key is dropped on return, so
// nothing can be signed for this key.
std::string random_public_key(std::string_view algorithm) {
    if (sodium_init() < 0) {
        return {};
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    // With "Ed" the line is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key. It is encoded
    // once as a line and again with the whole file.
    std::string key_line(algorithm);
    std::array<unsigned char, 8> key_id{};
    randombytes_buf(key_id.data(), key_id.size());
    key_line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    key_line.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return encode_base64("untrusted comment: minisign public key 0123456789ABCDEF\n" + encode_base64(key_line) + "\n");
}

}  // namespace update::testing
