// libFuzzer entry: any bytes go through the whole .msg reader, from the
// compound-file checks to the sanitised message.

#include "msg/msg_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const message::ReadResult email = msg::read_msg(message::ByteView(data, size));
    if (email && email->files.size() != email->view.attachments.size()) {
        __builtin_trap();
    }
    return 0;
}
