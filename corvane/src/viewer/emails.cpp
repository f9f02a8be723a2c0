#include "viewer/emails.h"

namespace viewer {

std::string take_email_label(std::atomic<std::uint32_t>& counter) {
    return "email-" + std::to_string(counter.fetch_add(1));
}

void Emails::store(const std::string& label, message::OpenedEmail email) {
    auto stored = std::make_shared<const message::OpenedEmail>(std::move(email));
    decltype(emails_)::mapped_type replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = emails_[label];
        replaced = std::move(slot);
        slot = std::move(stored);
    }
}

std::shared_ptr<const message::EmailView> Emails::view(const std::string& label) const {
    std::shared_ptr<const message::OpenedEmail> email;
    {
        std::lock_guard lock(mutex_);
        const auto found = emails_.find(label);
        if (found == emails_.end()) return nullptr;
        email = found->second;
    }
    return {email, &email->view};
}

AttachmentLookup Emails::attachment(const std::string& label, std::uint64_t index) const {
    std::lock_guard lock(mutex_);
    const auto found = emails_.find(label);
    if (found == emails_.end()) return AttachmentLookup::failure("no email");
    const message::OpenedEmail& email = *found->second;
    if (index >= email.view.attachments.size() || index >= email.files.size()) {
        return AttachmentLookup::failure("no attachment");
    }
    return AttachmentCopy{email.view.attachments[index].name, email.files[index]};
}

bool Emails::forget(const std::string& label) {
    decltype(emails_)::node_type removed;
    {
        std::lock_guard lock(mutex_);
        removed = emails_.extract(label);
    }
    return !removed.empty();  // the message and its contents go here, outside the lock
}

bool Emails::contains(const std::string& label) const {
    std::lock_guard lock(mutex_);
    return emails_.contains(label);
}

}  // namespace viewer
