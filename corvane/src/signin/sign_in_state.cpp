/*
 * Keeps the last method and the newest cancel flag behind their locks; replacing or cancelling
 * swaps the flag out under its lock and sets it afterwards.
 */
#include "signin/sign_in_state.h"

namespace signin {

CancelFlag make_cancel_flag() {
    return std::make_shared<std::atomic<bool>>(false);
}

std::optional<QString> known_method(const std::optional<QString>& text) {
    if (text && *text == passkey_method) return passkey_method;
    return std::nullopt;
}

std::optional<QString> SignIn::method() const {
    std::lock_guard lock(method_mutex_);
    return method_;
}

void SignIn::set_method(std::optional<QString> method) {
    std::lock_guard lock(method_mutex_);
    method_ = std::move(method);
}

void SignIn::replace_cancel(CancelFlag flag) {
    CancelFlag previous;
    {
        std::lock_guard lock(cancel_mutex_);
        previous = std::exchange(cancel_, std::move(flag));
    }
    // Null for the first attempt and after cancel_pending(); setting the flag of an attempt that
    // has ended changes nothing.
    if (previous) previous->store(true);
}

bool SignIn::cancel_pending() {
    CancelFlag taken;
    {
        std::lock_guard lock(cancel_mutex_);
        // Leaves null behind, so a second cancel in a row returns false.
        taken = std::exchange(cancel_, nullptr);
    }
    if (!taken) return false;
    taken->store(true);
    return true;
}

CancelFlag SignIn::cancel() const {
    std::lock_guard lock(cancel_mutex_);
    return cancel_;
}

}  // namespace signin
