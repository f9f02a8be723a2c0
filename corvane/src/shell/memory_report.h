#pragma once

// The memory the program holds: the resident set of its own process and of
// every process descended from it (the web engine's helpers), read from /proc.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace shell {

using ProcessId = std::uint32_t;

// The parent id in the text of /proc/[pid]/stat. The command name in
// parentheses may hold spaces and ')' itself, so the fields are read after the
// last ')': state, then the parent id. Nothing for malformed text or parent 0.
std::optional<ProcessId> parse_parent_id(std::string_view stat);

// The root and every id that descends from it through the child-to-parent
// map. Cycles end the walk.
std::unordered_set<ProcessId> descendant_ids(const std::unordered_map<ProcessId, ProcessId>& parents, ProcessId root);

// The sum of the resident sets, in bytes, of `root` and its descendants, from
// a /proc-shaped folder. Processes that vanish or cannot be read add nothing;
// an unreadable folder gives 0.
std::uint64_t process_tree_resident_bytes(const std::filesystem::path& proc, ProcessId root);

// Body of the command mail_memory: process_tree_resident_bytes of this
// process, from /proc.
std::uint64_t mail_memory();

}  // namespace shell
