// libFuzzer target: any bytes read as a MIME message must give a message or nothing, never
// a crash, and every text of the message must be valid UTF-8.

#include "email/read_eml.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const message::ReadResult email = email::read_eml(message::ByteView(data, size));
    if (!email) return 0;
    const std::string json = message::to_json(email->view);
    if (!message::is_valid_utf8(json)) std::abort();
    if (email->view.html && email->view.text) std::abort();
    if (email->view.attachments.size() != email->files.size()) std::abort();
    for (std::size_t index = 0; index < email->files.size(); ++index) {
        if (email->view.attachments[index].size != email->files[index].size()) std::abort();
    }
    return 0;
}
