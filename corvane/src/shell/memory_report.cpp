/*
 * Adds up the resident memory of a process and its descendants from a /proc-shaped folder. One
 * pass over the numbered entries builds a child-to-parent map from their stat files, the map is
 * widened from the root into a set of ids, and the statm file of each id gives its page count.
 * Processes may end between these steps, so a file that cannot be read leaves that process out
 * instead of failing the sum.
 */
#include "shell/memory_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <sstream>
#include <string>
#include <system_error>

namespace shell {

namespace fs = std::filesystem;

namespace {

// Plain reads: a process may end while it is read, and the stream library
// reports such read errors by throwing.
std::optional<std::string> read_small_file(const fs::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(file, buffer, sizeof buffer);
        // A signal interrupted the read before any byte arrived, so it is simply repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            ::close(file);
            return std::nullopt;
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(file);
    return text;
}

// The whole text must be a number that fits: "1234" gives 1234, while "self", "12a", an empty text
// and a value past 32 bits give nothing. This is also what picks the process folders out of /proc.
std::optional<ProcessId> parse_id(std::string_view text) {
    ProcessId value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The resident set of one process in pages: the second field of statm.
std::optional<std::uint64_t> resident_pages(const fs::path& process) {
    const auto statm = read_small_file(process / "statm");
    if (!statm) return std::nullopt;
    std::istringstream fields(*statm);
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // "5000 1200 300" gives 1200; a text with fewer than two numbers gives nothing.
    if (!(fields >> size >> resident)) return std::nullopt;
    return resident;
}

}  // namespace

std::optional<ProcessId> parse_parent_id(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // " S 1234 ..." : skip the state field, then read the parent id.
    const auto skip_spaces = [&rest] {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    };
    skip_spaces();
    const auto state_end = rest.find(' ');
    if (state_end == std::string_view::npos || state_end == 0) return std::nullopt;
    rest.remove_prefix(state_end);
    skip_spaces();
    const auto parent_end = rest.find(' ');
    // For "42 (a) b) S 7 42" the rest is now "7 42" and the parent is 7. If no space follows,
    // parent_end is npos and substr takes all that is left.
    const auto parent = parse_id(rest.substr(0, parent_end));
    if (!parent || *parent == 0) return std::nullopt;
    return parent;
}

std::unordered_set<ProcessId> descendant_ids(const std::unordered_map<ProcessId, ProcessId>& parents, ProcessId root) {
    std::unordered_set<ProcessId> members{root};
    if (parents.empty()) return members;
    std::size_t size = 0;
    // The map has no order, so a grandchild may be visited before its parent is a member. With
    // 3->2 and 2->1 and root 1, visiting 3 first adds 2 in the first pass and 3 in the second; the
    // third adds nothing and ends the loop.
    do {
        size = members.size();
        for (const auto& [child, parent] : parents) {
            if (members.contains(parent)) members.insert(child);
        }
    } while (members.size() != size);
    return members;
}

std::uint64_t process_tree_resident_bytes(const fs::path& proc, ProcessId root) {
    std::unordered_map<ProcessId, ProcessId> parents;
    std::error_code error;
    fs::directory_iterator entries(proc, error);
    if (error) return 0;
    for (const auto& entry : entries) {
        const auto id = parse_id(entry.path().filename().native());
        if (!id) continue;
        const auto stat = read_small_file(entry.path() / "stat");
        if (!stat) continue;
        if (const auto parent = parse_parent_id(*stat)) parents.emplace(*id, *parent);
    }

    static const auto page_size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t total = 0;
    for (const ProcessId id : descendant_ids(parents, root)) {
        // 300 pages of 4096 bytes add 1228800. The root is counted even when the map has no entry
        // for it.
        if (const auto pages = resident_pages(proc / std::to_string(id))) total += *pages * page_size;
    }
    return total;
}

std::uint64_t mail_memory() {
    return process_tree_resident_bytes("/proc", static_cast<ProcessId>(::getpid()));
}

}  // namespace shell
