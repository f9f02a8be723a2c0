// The entry of the readers' module (see reader_module.h).

#include "viewer/email_reading.h"
#include "viewer/reader_module.h"

#include <type_traits>

extern "C" __attribute__((visibility("default"))) void zorvik_mail_read_email(const std::uint8_t* bytes,
                                                                              std::size_t size, const char* file_name,
                                                                              std::size_t file_name_size,
                                                                              message::OpenedEmail* email) {
    *email =
        viewer::read_email_or_fallback(message::ByteView(bytes, size), std::string_view(file_name, file_name_size));
}

// The entry has the type the program calls it through.
static_assert(std::is_same_v<decltype(&zorvik_mail_read_email), viewer::ReaderModuleEntry>);
