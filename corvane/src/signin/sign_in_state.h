#pragma once

// The browser sign-in's shared record: the method of the last attempt and the
// cancel flag of the attempt started last.

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace signin {

// Set once, to true, when an attempt is cancelled; never set back. Shared by
// the record and the attempt's thread; only the attempt's callback wait reads
// it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

CancelFlag make_cancel_flag();

// The only method the program asks the mail server for by name.
inline const QString passkey_method = QStringLiteral("passkey");

// "passkey" when the text is exactly that (no case folding, no trimming);
// nothing otherwise.
std::optional<QString> known_method(const std::optional<QString>& text);

// Registered once at start-up, empty. Each field has a lock of its own, held
// only to copy, store or swap the value; the two are never held together.
class SignIn {
public:
    std::optional<QString> method() const;
    void set_method(std::optional<QString> method);

    // Stores the flag of a new attempt and sets the one it replaces.
    void replace_cancel(CancelFlag flag);
    // Takes the stored flag out and sets it; true when there was one.
    bool cancel_pending();
    // The stored flag, or null.
    CancelFlag cancel() const;

private:
    mutable std::mutex method_mutex_;
    std::optional<QString> method_;
    mutable std::mutex cancel_mutex_;
    CancelFlag cancel_;
};

}  // namespace signin
