#pragma once
// Raw-bytes replies wait here until the page fetches them, once, from a
// one-time address of the local origin.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace framework::detail {

class BytesStore {
public:
    static constexpr char path_prefix[] = "/.framework/reply/";
    // How long a reply waits to be fetched.
    static constexpr std::chrono::seconds lifetime{60};

    // Keeps the bytes for the document of `origin` (its serialised origin,
    // e.g. "https://host" or "app://localhost") and returns the address.
    QUrl put(QByteArray bytes, const QString& origin);
    // Hands the bytes out once, when the address is known, not expired, and
    // requested by the document it was made for.
    std::optional<QByteArray> take(const QUrl& address, const QString& initiator_origin);
    static bool is_reply_address(const QUrl& address);
    // Drops replies that were never fetched.
    void drop_expired();

private:
    struct Entry {
        QByteArray bytes;
        QString origin;
        std::chrono::steady_clock::time_point expires;
    };
    std::mutex mutex_;
    std::map<QString, Entry> entries_;
};

}  // namespace framework::detail
