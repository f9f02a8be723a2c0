/*
 * Keeps messages by label behind one mutex and passes their views to readers, which may ask before
 * the message has arrived. An expected label ends either in a store, which calls its waiting
 * readers with the view, or in forget, which calls them with null. Readers are called after the
 * lock is released, so they can call back into the store without deadlock.
 */
#include "viewer/emails.h"

namespace viewer {

std::string take_email_label(std::atomic<std::uint32_t>& counter) {
    // fetch_add returns the old value and advances it atomically, so concurrent callers get
    // different labels; a counter at 1 gives "email-1".
    return "email-" + std::to_string(counter.fetch_add(1));
}

namespace {

std::shared_ptr<const message::EmailView> view_of(const std::shared_ptr<const message::OpenedEmail>& email) {
    if (!email) return nullptr;
    // The pointer addresses the view but shares ownership of the whole message, so a reader can
    // keep it after the label is forgotten or replaced.
    return {email, &email->view};
}

void call_readers(std::vector<EmailViewReader>& readers, const std::shared_ptr<const message::OpenedEmail>& email) {
    for (EmailViewReader& reader : readers) {
        if (reader) reader(view_of(email));
    }
}

}  // namespace

void Emails::store(const std::string& label, message::OpenedEmail email) {
    put(label, std::move(email), Put::always);
}

void Emails::expect(const std::string& label) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry alone, so expecting a label twice keeps the readers
    // already waiting.
    expected_.try_emplace(label);
}

bool Emails::store_expected(const std::string& label, message::OpenedEmail email) {
    return put(label, std::move(email), Put::when_expected);
}

bool Emails::put(const std::string& label, message::OpenedEmail email, Put when) {
    auto stored = std::make_shared<const message::OpenedEmail>(std::move(email));
    decltype(emails_)::mapped_type replaced;
    std::vector<EmailViewReader> waiting;
    {
        std::lock_guard lock(mutex_);
        const auto expected = expected_.find(label);
        // Checked under the same lock that forget takes, so a label forgotten during reading
        // cannot come back with a message.
        if (expected == expected_.end() && when == Put::when_expected) return false;
        auto& slot = emails_[label];
        replaced = std::move(slot);
        slot = stored;
        if (expected != expected_.end()) {
            waiting = std::move(expected->second);
            expected_.erase(expected);
        }
    }
    // The replaced message goes, and the readers run, outside the lock.
    call_readers(waiting, stored);
    return true;
}

void Emails::when_stored(const std::string& label, EmailViewReader reader) {
    std::shared_ptr<const message::OpenedEmail> email;
    {
        // Lookup and queuing share one lock; otherwise the message could be stored between them
        // and the reader would wait forever. A stored message wins even when the label is expected
        // again.
        std::lock_guard lock(mutex_);
        if (const auto found = emails_.find(label); found != emails_.end()) {
            email = found->second;
        } else if (auto waiting = expected_.find(label); waiting != expected_.end()) {
            waiting->second.push_back(std::move(reader));
            return;
        }
    }
    reader(view_of(email));
}

AttachmentLookup Emails::attachment(const std::string& label, std::uint64_t index) const {
    std::lock_guard lock(mutex_);
    const auto found = emails_.find(label);
    if (found == emails_.end()) return AttachmentLookup::failure("no email");
    const message::OpenedEmail& email = *found->second;
    // The name and the content come from separate lists, so the index must fit both.
    if (index >= email.view.attachments.size() || index >= email.files.size()) {
        return AttachmentLookup::failure("no attachment");
    }
    return AttachmentCopy{email.view.attachments[index].name, email.files[index]};
}

bool Emails::forget(const std::string& label) {
    decltype(emails_)::node_type removed;
    decltype(expected_)::node_type waiting;
    {
        std::lock_guard lock(mutex_);
        // extract takes the entry out of the map without destroying it, leaving that work until
        // after the lock.
        removed = emails_.extract(label);
        waiting = expected_.extract(label);
    }
    if (!waiting.empty()) call_readers(waiting.mapped(), nullptr);
    return !removed.empty();  // the message and its contents go here, outside the lock
}

bool Emails::contains(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return emails_.contains(label);
}

}  // namespace viewer
