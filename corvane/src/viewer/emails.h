#pragma once
// The messages open in viewer windows, by the viewer window's label, and the
// counter that hands out those labels.

#include "common/result.h"
#include "message/email_view.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace viewer {

// The number of the next viewer window of this run: 1 at start, taken and
// advanced in one step for each file the opener has read, never reset, so no
// label is given twice in a run.
inline std::atomic<std::uint32_t> NEXT_EMAIL_ID{1};

// "email-" followed by the counter's value, which is advanced.
std::string take_email_label(std::atomic<std::uint32_t>& counter = NEXT_EMAIL_ID);

// One attachment copied out of the store.
struct AttachmentCopy {
    std::string name;
    message::Bytes content;
};

// The copy, or the reason there is none ("no email", "no attachment").
using AttachmentLookup = common::Result<AttachmentCopy, std::string>;

// The store: one lock around a map from label to message. Each operation holds
// the lock only to put in, copy out or remove one entry; nothing else runs
// under it. The map owns its entries; what leaves the store is a copy.
class Emails {
public:
    // Puts the message in under the label; an entry already there is replaced.
    void store(const std::string& label, message::OpenedEmail email);

    // The view of the label's message, shared rather than copied: a large body is not copied
    // under the lock, and the message stays alive while the caller reads it, even when the
    // window is closed meanwhile. Null when the label has no entry.
    std::shared_ptr<const message::EmailView> view(const std::string& label) const;

    // A copy of one attachment's name and content. Fails with "no email" when
    // the label has no entry, and with "no attachment" when the index is not
    // below the number of listed attachments and of stored contents.
    AttachmentLookup attachment(const std::string& label, std::uint64_t index) const;

    // Removes the label's entry, dropping its message and contents; true when
    // there was one.
    bool forget(const std::string& label);

    bool contains(const std::string& label) const;

private:
    mutable std::mutex mutex_;
    // Each message is immutable once stored; readers share it.
    std::unordered_map<std::string, std::shared_ptr<const message::OpenedEmail>> emails_;
};

}  // namespace viewer
