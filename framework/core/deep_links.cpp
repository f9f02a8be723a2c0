/*
 * Picks a link out of a command line and keeps the latest one under a mutex. record_launch only
 * stores it; handle_later_launch also sends it out through the event hub.
 */
#include "framework/core/deep_links.h"

#include "framework/core/events.h"
#include "framework/text/json_text.h"
#include "framework/url/url.h"

namespace framework {

DeepLinks::DeepLinks(QStringList schemes) : schemes_(std::move(schemes)) {
    for (QString& scheme : schemes_) scheme = scheme.toLower();
}

std::optional<QUrl> DeepLinks::link_of(const QByteArrayList& command_line) const {
    if (command_line.size() != 2) return std::nullopt;
    auto parsed = url::parse(QString::fromLocal8Bit(command_line.at(1)));
    if (!parsed || !schemes_.contains(parsed->scheme().toLower())) return std::nullopt;
    return parsed;
}

void DeepLinks::record_launch(const QByteArrayList& command_line) {
    std::lock_guard lock(mutex_);
    // A launch without a link leaves the list empty; a later launch without one keeps the earlier
    // link.
    current_.clear();
    if (auto link = link_of(command_line)) current_.append(*link);
}

bool DeepLinks::handle_later_launch(const QByteArrayList& command_line, EventHub& events) {
    auto link = link_of(command_line);
    if (!link) return false;
    {
        // The lock ends before the event goes out, so a listener can call current() without a
        // deadlock.
        std::lock_guard lock(mutex_);
        current_ = {*link};
    }
    events.emit_all(QString::fromLatin1(deep_link_event),
                    QByteArray("[") + json_string(url::serialize(*link)) + QByteArray("]"));
    return true;
}

QList<QUrl> DeepLinks::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

}  // namespace framework
