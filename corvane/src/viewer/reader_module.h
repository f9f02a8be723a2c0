#pragma once
// The message readers live in a module of their own, loaded the first time a
// message is read: the libraries they bring (GMime with the dozen it loads,
// gumbo) then cost the program's start nothing. The program calls into no
// module but the one this build linked: the module's file is held open from
// the start, so that an upgrade that puts a new module in its place while the
// program runs changes nothing for it, and its build identity is checked
// before it is loaded.

#include "message/email_view.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

// The module's one entry: the message of the bytes, or the fallback entry
// under the file name, written to `email`.
using ReaderModuleEntry = void (*)(const std::uint8_t* bytes, std::size_t size, const char* file_name,
                                   std::size_t file_name_size, message::OpenedEmail* email);
inline constexpr char reader_module_entry_name[] = "zorvik_mail_read_email";

// The module's file as the program found it when it started: open, or why not.
struct HeldReaderModule {
    int descriptor = -1;
    std::filesystem::path path;
    std::string error;
};

// What came of loading the module. Only a module of another build than the
// program's is mended by a restart (an upgrade replaced it as the program
// started); any other fault (missing, unreadable, not a module of this
// machine, no build identity, a library it needs missing, no entry) stays
// until the program is installed again.
enum class ReaderModuleLoad { Loaded, OfAnotherBuild, Unusable };

struct LoadedReaderModule {
    ReaderModuleLoad load = ReaderModuleLoad::Unusable;
    ReaderModuleEntry entry = nullptr;  // when Loaded
    std::string error;                  // why not, after the module's path
};

// The first of the candidates that is there, open for the rest of the run:
// the file stays what it was, whatever is later put at its path. An error
// other than its absence stops the search.
HeldReaderModule open_reader_module(const std::vector<std::filesystem::path>& candidates);

// Loads the held module, for the rest of the run, once its build identity is
// `identity`.
LoadedReaderModule load_reader_module(const HeldReaderModule& held, std::string_view identity);

// Opens the module's file, once; the program does so as it starts, before a
// later upgrade could replace the file. Reading a message opens it when
// nothing has.
void hold_reader_module();

// The message, or the fallback entry when no reader could make one. Loads the
// module on the first call; when it cannot be used, every file gets the
// entry that asks for a restart (a module of another build) or for the
// program to be installed again (any other fault), and the reason goes to
// standard error once.
message::OpenedEmail read_email_or_fallback_in_module(message::ByteView bytes, std::string_view file_name);

}  // namespace viewer
