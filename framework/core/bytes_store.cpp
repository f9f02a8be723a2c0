/*
 * Keeps byte replies in a map under random tokens and gives each out at most once. put stores the
 * bytes and returns a local URL that ends in the token; take cuts the token out again, checks the
 * requester's origin and removes the entry. One mutex guards the map.
 */
#include "framework/core/bytes_store.h"

#include "framework/core/local_origin.h"

#include <QRandomGenerator>

namespace framework::detail {
namespace {

QString random_token() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

}  // namespace

QUrl BytesStore::put(QByteArray bytes, const QString& origin) {
    // Must run before the lock below is taken: drop_expired locks the same mutex, which is not
    // recursive.
    drop_expired();
    const QString token = random_token();
    {
        std::lock_guard lock(mutex_);
        entries_[token] = Entry{std::move(bytes), origin, std::chrono::steady_clock::now() + lifetime};
    }
    return local_url(QLatin1String(path_prefix) + token);
}

bool BytesStore::is_reply_address(const QUrl& address) {
    return is_local_origin(address) && address.path().startsWith(QLatin1String(path_prefix));
}

std::optional<QByteArray> BytesStore::take(const QUrl& address, const QString& initiator_origin) {
    if (!is_reply_address(address)) return std::nullopt;
    // sizeof counts the closing zero: 19 - 1 = 18 characters are skipped, which leaves the token.
    const QString token = address.path().mid(int(sizeof path_prefix) - 1);
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(token);
    if (found == entries_.end()) return std::nullopt;
    // A wrong requester does not use the reply up: it stays for its document.
    if (found->second.origin != initiator_origin) return std::nullopt;
    // An expired entry is still erased below, but its bytes are not handed out.
    const bool expired = found->second.expires < std::chrono::steady_clock::now();
    QByteArray bytes = std::move(found->second.bytes);
    entries_.erase(found);
    if (expired) return std::nullopt;
    return bytes;
}

void BytesStore::drop_expired() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (entry->second.expires < now) {
            entry = entries_.erase(entry);
        } else {
            ++entry;
        }
    }
}

}  // namespace framework::detail
