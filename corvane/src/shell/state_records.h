#pragma once

// The shell's shared records, registered once at start-up with the
// framework's state registry and kept for the life of the process.

#include <QString>
#include <QUrl>

#include <mutex>
#include <optional>

namespace shell {

// The mail server's address, fixed before the application is built and never
// changed, so it is read without a lock.
struct Home {
    QUrl url;
};

// A mailto: link that arrived while no mailbox window "mail" existed; the
// window takes it into its address when it is built.
class LaunchMailto {
public:
    explicit LaunchMailto(std::optional<QString> text = std::nullopt) : text_(std::move(text)) {}

    // Takes the pending text out, leaving none.
    std::optional<QString> take();
    // Replaces whatever is pending.
    void replace(const QString& text);
    // Stores the text only when nothing is pending; true when stored.
    bool offer(const QString& text);
    std::optional<QString> peek() const;

private:
    mutable std::mutex mutex_;
    std::optional<QString> text_;
};

}  // namespace shell
