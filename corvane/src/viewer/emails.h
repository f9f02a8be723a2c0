#pragma once
// The messages open in viewer windows, by the viewer window's label, and the
// counter that hands out those labels.

#include "common/result.h"
#include "message/email_view.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// Receives a label's view once its message is stored; null when the label has
// no message (never stored, or forgotten before its message was read).
using EmailViewReader = std::function<void(std::shared_ptr<const message::EmailView>)>;

// The store: one lock around a map from label to message. Each operation holds
// the lock only to put in, copy out or remove one entry; nothing else runs
// under it. The map owns its entries; what leaves the store is a copy.
//
// A label can be expected before its message is read (the message is read on a
// worker while its window loads): readers of its view wait until it is stored.
class Emails {
public:
    // Puts the message in under the label; an entry already there is replaced.
    // Readers waiting for the label are called, on this thread, after the lock
    // is released.
    void store(const std::string& label, message::OpenedEmail email);

    // The label's message is being read: its readers wait for it.
    void expect(const std::string& label);

    // Stores the message of an expected label, as store() does; false, and
    // nothing stored, when the label is no longer expected (its window was
    // closed and the label forgotten meanwhile).
    bool store_expected(const std::string& label, message::OpenedEmail email);

    // Calls `reader` with the label's view: at once when the message is
    // stored, when it is stored while the label is expected, and with null
    // when the label has neither (or is forgotten first).
    void when_stored(const std::string& label, EmailViewReader reader);

    // A copy of one attachment's name and content. Fails with "no email" when
    // the label has no entry, and with "no attachment" when the index is not
    // below the number of listed attachments and of stored contents.
    AttachmentLookup attachment(const std::string& label, std::uint64_t index) const;

    // Removes the label's entry, dropping its message and contents; true when
    // there was one. An expected label is no longer expected; its waiting
    // readers are called with null.
    bool forget(const std::string& label);

    bool contains(const std::string& label) const;

private:
    enum class Put { always, when_expected };
    bool put(const std::string& label, message::OpenedEmail email, Put when);

    mutable std::mutex mutex_;
    // Each message is immutable once stored; readers share it.
    std::unordered_map<std::string, std::shared_ptr<const message::OpenedEmail>> emails_;
    // Expected labels and the readers waiting for each.
    std::unordered_map<std::string, std::vector<EmailViewReader>> expected_;
};

}  // namespace viewer
