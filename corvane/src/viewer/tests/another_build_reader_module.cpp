// A readers' module of another build, as an upgrade puts it in the place of
// this build's: its entry has the same name, but the message it would write
// has another layout, and a program of this build that called it would go
// down. This one ends the process at once, so that no call goes unnoticed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) void zorvik_mail_read_email(const std::uint8_t*, std::size_t,
                                                                              const char*, std::size_t, void*) {
    std::abort();
}
