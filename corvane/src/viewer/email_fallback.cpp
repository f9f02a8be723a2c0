#include "viewer/email_fallback.h"

namespace viewer {

namespace {

// An entry with the file name as subject and a sentence as the body.
message::OpenedEmail notice_email(std::string_view file_name, std::string_view text) {
    message::OpenedEmail email;
    email.view.subject = message::valid_utf8(file_name);
    email.view.text = std::string(text);
    return email;
}

}  // namespace

message::OpenedEmail fallback_email(std::string_view file_name) {
    return notice_email(file_name, unreadable_email_text);
}

message::OpenedEmail restart_to_read_email(std::string_view file_name) {
    return notice_email(file_name, restart_to_read_text);
}

message::OpenedEmail reinstall_to_read_email(std::string_view file_name) {
    return notice_email(file_name, reinstall_to_read_text);
}

std::string file_name_text(const std::filesystem::path& path) {
    return message::valid_utf8(path.filename().native());
}

}  // namespace viewer
