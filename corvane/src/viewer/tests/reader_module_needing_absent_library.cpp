// A readers' module that needs a library the loader cannot find, as one whose
// package left a dependency out would.

#include <cstddef>
#include <cstdint>

extern "C" int zorvik_mail_absent_library_function();

extern "C" __attribute__((visibility("default"))) void zorvik_mail_read_email(const std::uint8_t*, std::size_t,
                                                                              const char*, std::size_t, void*) {
    zorvik_mail_absent_library_function();
}
