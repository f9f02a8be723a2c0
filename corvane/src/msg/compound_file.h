#pragma once

// A reader of compound files (the OLE2 "structured storage" container that
// Outlook message files use) over bytes held in memory.
//
// Opening checks the header, the sector tables and the directory, so that
// every later walk is bounded: all sector chains that the open follows are
// in range and free of repeats, every sibling and child number lies inside
// the directory, and each directory entry is reachable through at most one
// link. Streams are checked when they are read: a damaged chain fails that
// read only and leaves the file usable. What each sector's chain holds is
// worked out once, at the open, so that a read learns in constant time
// whether its chain is sound: all reads of a file together cost about one
// walk over its sectors and the bytes they hand out.

#include "msg/result.h"
#include "message/bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace msg {

using message::Bytes;
using message::ByteView;

enum class EntryKind : std::uint8_t {
    Unallocated = 0,
    Storage = 1,
    Stream = 2,
    Root = 5,
};

inline constexpr std::uint32_t no_entry = 0xFFFFFFFFu;

struct DirectoryEntry {
    std::string name;  // UTF-8, decoded from the stored UTF-16
    EntryKind kind = EntryKind::Unallocated;
    std::uint32_t left_sibling = no_entry;
    std::uint32_t right_sibling = no_entry;
    std::uint32_t child = no_entry;
    std::uint32_t start_sector = 0;
    std::uint64_t size = 0;
};

class CompoundFile {
public:
    // The bytes are read in place and must outlive the returned file.
    static Result<CompoundFile> open(ByteView bytes);

    const std::vector<DirectoryEntry>& entries() const { return entries_; }

    static constexpr std::uint32_t root_entry = 0;

    // The children of a storage (or the root) in the in-order of their
    // sibling tree: left subtree, entry, right subtree. Empty for a stream.
    const std::vector<std::uint32_t>& children(std::uint32_t storage) const;

    // Finds an entry by a "/"-separated path from the root ("" and "/" are
    // the root). Empty path components are skipped; names compare without
    // regard to the case of ASCII letters.
    Result<std::uint32_t> find(std::string_view path) const;

    // Reads the whole stream at a path, up to its declared size. All reads of one open file
    // together hand out at most as many bytes as the file holds: in a sound file every stream
    // owns its sectors, so that is room to read each stream once, while streams whose chains
    // share sectors cannot multiply a small file into gigabytes (the reads past that fail).
    // Not for use from several threads at once.
    Result<Bytes> read_stream(std::string_view path) const;
    Result<Bytes> read_stream(std::uint32_t entry) const;

    unsigned major_version() const { return major_version_; }

private:
    CompoundFile() = default;

    // A table of sector links, with what the chain from each sector holds.
    struct ChainTable {
        std::vector<std::uint32_t> next;
        // For each sector below the table's limit: how many sectors its chain runs through,
        // each once, before a link leaves the table (the end-of-chain mark, a free or
        // out-of-range sector) or comes back to a sector already passed. A read of that many
        // sectors or fewer from there follows sound links.
        std::vector<std::uint32_t> room;
        // For each sector: whether its chain ends in the sector that the file cuts short.
        std::vector<bool> ends_in_short_sector;

        // Works out room and ends_in_short_sector for the sectors below limit. No chain goes
        // on past short_sector (a number past the limit when the file cuts no sector short).
        void measure(std::uint64_t limit, std::uint64_t short_sector);
        bool holds(std::uint32_t start, std::uint64_t count) const {
            return start < room.size() && count <= room[start];
        }
    };

    Result<Bytes> read_regular_chain(std::uint32_t start, std::uint64_t size) const;
    Result<Bytes> read_mini_chain(std::uint32_t start, std::uint64_t size) const;
    std::uint64_t sector_offset(std::uint32_t sector) const;
    // The mini sectors that both the mini stream and its table cover.
    std::uint64_t mini_sectors_available() const;
    std::uint64_t entry_size(const DirectoryEntry& entry) const;

    ByteView bytes_;
    unsigned major_version_ = 3;
    std::uint32_t sector_size_ = 512;
    std::uint64_t sector_count_ = 0;
    ChainTable fat_;
    ChainTable mini_fat_;
    bool mini_fat_readable_ = false;
    std::vector<std::uint32_t> mini_stream_sectors_;
    std::uint64_t mini_stream_size_ = 0;
    bool mini_stream_readable_ = false;
    std::vector<DirectoryEntry> entries_;
    mutable std::uint64_t bytes_handed_out_ = 0;
    // In-order children, for every storage and the root.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children_;
    // (storage, ASCII upper-cased name) -> entry; the first in order wins.
    std::unordered_map<std::string, std::uint32_t> child_by_name_;
};

}  // namespace msg
