#pragma once

// The files held for attaching to a new message, and the commands that list
// them to the mailbox page and read their bytes.

#include "common/result.h"

#include <QByteArray>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace attach {

// A file waiting to be attached to a new message.
struct HeldFile {
    std::filesystem::path path;
    bool offered = false;  // set once mail_take_files has listed it
};

// One listed entry of mail_take_files.
struct ListedFile {
    std::string token;
    std::string name;
};

// Files handed to the program (launch arguments, second launches) that wait
// until the mailbox page takes them. Tokens are "f1", "f2", ...; the counter is
// never reset during a run, so no token is reused.
class Held {
public:
    // Stores every path under a new token, in list order, under one lock so the
    // tokens of one batch are consecutive.
    void hold(const std::vector<std::filesystem::path>& paths);

    // Marks every entry not yet offered as offered and returns them sorted by
    // token text, byte by byte ("f10" before "f2"). The entries stay held.
    std::vector<ListedFile> take_unoffered();

    // Removes the entry under the token and returns its path.
    std::optional<std::filesystem::path> remove(const std::string& token);

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::string, HeldFile> files_;
};

void hold_files(Held& held, const std::vector<std::filesystem::path>& paths);

// The path's last component as text (invalid UTF-8 replaced by U+FFFD), or
// "Attachment" when the path has none (a root, a path ending in "..").
std::string display_name(const std::filesystem::path& path);

// Largest file that mail_read_file hands to the page: 25 MiB.
inline constexpr std::uint64_t read_limit = 26'214'400;

// Reply of mail_read_file: the file's bytes, or the failure text for the page.
using ReadFileReply = common::Result<QByteArray, std::string>;

// Body of the command mail_take_files: a compact JSON array of
// {"token":..,"name":..} objects.
std::string mail_take_files(Held& held);

// Body of the command mail_read_file: takes the entry out, then reads the file.
ReadFileReply mail_read_file(Held& held, const std::string& token);

// Why a regular file was not read whole.
enum class FileReadFailure { unreadable, too_large };

// A regular file's content, or why it was not read.
using RegularFileRead = common::Result<QByteArray, FileReadFailure>;

// Reads a regular file of at most `limit` bytes without ever blocking on it:
// a FIFO, a device or a directory is unreadable, and a file that is, or grows
// while it is read, past the limit is too large (it is not read to its end).
RegularFileRead read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// read_regular_file with the failures worded for the page; `name` names the
// file in them.
ReadFileReply read_file_within(const std::filesystem::path& path, const std::string& name, std::uint64_t limit);

}  // namespace attach
