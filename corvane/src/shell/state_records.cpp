/*
 * Each operation on the pending text holds the mutex throughout, so two threads calling take
 * cannot both receive the same text.
 */
#include "shell/state_records.h"

namespace shell {

std::optional<QString> LaunchMailto::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, std::nullopt);
}

void LaunchMailto::replace(const QString& text) {
    std::lock_guard lock(mutex_);
    text_ = text;
}

bool LaunchMailto::offer(const QString& text) {
    std::lock_guard lock(mutex_);
    // An empty string still counts as pending.
    if (text_) return false;
    text_ = text;
    return true;
}

std::optional<QString> LaunchMailto::peek() const {
    std::lock_guard lock(mutex_);
    return text_;
}

}  // namespace shell
