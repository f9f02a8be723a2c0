#include "viewer/email_fallback.h"

namespace viewer {

message::OpenedEmail fallback_email(std::string_view file_name) {
    message::OpenedEmail email;
    email.view.subject = message::valid_utf8(file_name);
    email.view.text = std::string(unreadable_email_text);
    return email;
}

std::string file_name_text(const std::filesystem::path& path) {
    return message::valid_utf8(path.filename().native());
}

}  // namespace viewer
