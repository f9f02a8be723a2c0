/*
 * Parses a compound file held in memory and copies out its streams. open builds everything in
 * dependency order: the sector table first, then the directory that is chained through it, the
 * child lists and name index, the mini stream with its own table, and last the measured chain
 * lengths. After that, find resolves paths through the name index, and read_stream takes the mini
 * or the regular chain according to the stream's size. Problems come back as a failed Result, but
 * damage to the mini stream only clears a flag that read_mini_chain tests. Reads change one piece
 * of state, the running total bytes_handed_out_.
 */
#include "msg/compound_file.h"

#include "msg/text_decoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace msg {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint16_t byte_order_mark = 0xFFFE;
constexpr std::uint32_t mini_stream_cutoff = 4096;
constexpr std::uint32_t mini_sector_size = 64;
constexpr std::uint32_t directory_entry_size = 128;
constexpr std::uint32_t header_difat_count = 109;
// The 109 four-byte numbers from offset 76 end exactly at byte 512, the shortest file that open
// accepts.
constexpr std::uint32_t header_difat_offset = 76;

constexpr std::uint32_t max_regular_sector = 0xFFFFFFFAu;
constexpr std::uint32_t end_of_chain = 0xFFFFFFFEu;
constexpr std::uint32_t free_sector = 0xFFFFFFFFu;
// Being 64 bits wide, this value differs from every 32-bit sector number, so measure never meets
// it in a chain.
constexpr std::uint64_t no_sector = ~std::uint64_t{0};

std::uint16_t read_u16(ByteView bytes, std::uint64_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// Assembles the value from its highest byte down, so the result does not depend on the host's byte
// order. Like its two siblings it does no range check: callers must already know that the bytes
// exist.
std::uint32_t read_u32(ByteView bytes, std::uint64_t offset) {
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index) {
        value = (value << 8) | bytes[offset + static_cast<std::uint64_t>(index)];
    }
    return value;
}

std::uint64_t read_u64(ByteView bytes, std::uint64_t offset) {
    return static_cast<std::uint64_t>(read_u32(bytes, offset)) |
           (static_cast<std::uint64_t>(read_u32(bytes, offset + 4)) << 32);
}

// Adding divisor - 1 first could wrap for a huge size read from the file; this form cannot. 513
// over 512 gives 2, 512 over 512 gives 1.
std::uint64_t divide_rounding_up(std::uint64_t value, std::uint64_t divisor) {
    return value / divisor + (value % divisor != 0 ? 1 : 0);
}

// Takes a copy on purpose: sorting the caller's list would destroy the chain order that it still
// needs.
bool has_repeats(std::vector<std::uint32_t> sectors) {
    std::sort(sectors.begin(), sectors.end());
    return std::adjacent_find(sectors.begin(), sectors.end()) != sectors.end();
}

char ascii_upper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

// The number ends at the first slash, so keys of different storages cannot collide: "Abc" in
// storage 3 becomes "3/ABC". Bytes outside ASCII letters pass unchanged, and open and find must
// both build their keys here to match.
std::string child_key(std::uint32_t storage, std::string_view name) {
    std::string key = std::to_string(storage);
    key.push_back('/');
    for (const char character : name) {
        key.push_back(ascii_upper(character));
    }
    return key;
}

bool is_storage_kind(EntryKind kind) {
    return kind == EntryKind::Storage || kind == EntryKind::Root;
}

// children returns a reference, so its empty answer needs an object that outlives the call.
const std::vector<std::uint32_t> no_children;

}  // namespace

// The header occupies the first sector's space, so with 512-byte sectors sector 0 starts at 512
// and sector 2 at 1536. The number is widened before the addition, which would otherwise wrap for
// 0xFFFFFFFF.
std::uint64_t CompoundFile::sector_offset(std::uint32_t sector) const {
    return (static_cast<std::uint64_t>(sector) + 1) * sector_size_;
}

std::uint64_t CompoundFile::entry_size(const DirectoryEntry& entry) const {
    // Version 3 files may leave garbage in the high half of the size.
    return major_version_ == 3 ? (entry.size & 0xFFFFFFFFu) : entry.size;
}

Result<CompoundFile> CompoundFile::open(ByteView bytes) {
    using Opened = Result<CompoundFile>;
    // This one check covers all the fixed header offsets read below.
    if (bytes.size() < 512) {
        return Opened::failure("The file is shorter than a compound-file header.");
    }
    if (std::memcmp(bytes.data(), signature.data(), signature.size()) != 0) {
        return Opened::failure("The file does not start with the compound-file signature.");
    }
    if (read_u16(bytes, 28) != byte_order_mark) {
        return Opened::failure("The compound file has an unknown byte order.");
    }
    CompoundFile file;
    file.bytes_ = bytes;
    file.major_version_ = read_u16(bytes, 26);
    const std::uint16_t sector_shift = read_u16(bytes, 30);
    if (!((file.major_version_ == 3 && sector_shift == 9) || (file.major_version_ == 4 && sector_shift == 12))) {
        return Opened::failure("The compound file has an unsupported version or sector size.");
    }
    // The field is a shift: 1 << 6 is 64, the value that mini_sector_size has built in.
    if (read_u16(bytes, 32) != 6) {
        return Opened::failure("The compound file has an unsupported mini sector size.");
    }
    if (read_u32(bytes, 56) != mini_stream_cutoff) {
        return Opened::failure("The compound file has an unsupported mini stream cutoff.");
    }
    file.sector_size_ = 1u << sector_shift;
    const std::uint64_t sector_size = file.sector_size_;
    // The header takes the place of one sector (sector -1).
    if (bytes.size() < sector_size) {
        return Opened::failure("The compound file is shorter than one sector.");
    }
    // The check above keeps the subtraction from wrapping. A partial last sector is counted: 1000
    // bytes after a 512-byte header make two sectors, the second 24 bytes short.
    file.sector_count_ = divide_rounding_up(bytes.size() - sector_size, sector_size);
    if (file.sector_count_ > static_cast<std::uint64_t>(max_regular_sector) + 1) {
        return Opened::failure("The compound file holds more sectors than it can address.");
    }
    const std::uint64_t sector_count = file.sector_count_;
    const std::uint32_t entries_per_sector = file.sector_size_ / 4;

    // Tables and directory sectors are read in full, so they must pass this test. It refuses the
    // partial last sector, which sector_count includes and which only stream data may use.
    auto whole_sector = [&](std::uint32_t sector) -> bool {
        return sector < sector_count && file.sector_offset(sector) + sector_size <= bytes.size();
    };

    // The sector allocation table: its sectors are listed in the header and
    // then in a chain of DIFAT sectors.
    const std::uint32_t fat_sector_count = read_u32(bytes, 44);
    // Checked before the reservations below, so a false count cannot ask for more table memory
    // than about the file's own size.
    if (fat_sector_count > sector_count) {
        return Opened::failure("The compound file claims more table sectors than it holds.");
    }
    std::vector<std::uint32_t> fat_sectors;
    fat_sectors.reserve(fat_sector_count);
    for (std::uint32_t index = 0; index < header_difat_count && fat_sectors.size() < fat_sector_count; ++index) {
        fat_sectors.push_back(read_u32(bytes, header_difat_offset + 4ull * index));
    }
    std::vector<std::uint32_t> difat_sectors;
    std::uint32_t difat_sector = read_u32(bytes, 68);
    // Each of these sectors holds table sector numbers and, in its last slot, the number of the
    // next such sector. With 512-byte sectors and 300 table sectors, 109 come from the header, 127
    // from the first and 64 from the second. A loop still ends, since each round adds numbers
    // towards the count, and the repeat is caught below.
    while (fat_sectors.size() < fat_sector_count) {
        if (difat_sector == end_of_chain || difat_sector == free_sector) {
            return Opened::failure("The compound file's table of table sectors ends too early.");
        }
        if (!whole_sector(difat_sector) || difat_sectors.size() >= sector_count) {
            return Opened::failure("The compound file's table of table sectors is out of range.");
        }
        difat_sectors.push_back(difat_sector);
        const std::uint64_t offset = file.sector_offset(difat_sector);
        for (std::uint32_t index = 0; index + 1 < entries_per_sector && fat_sectors.size() < fat_sector_count;
             ++index) {
            fat_sectors.push_back(read_u32(bytes, offset + 4ull * index));
        }
        difat_sector = read_u32(bytes, offset + 4ull * (entries_per_sector - 1));
    }
    std::vector<std::uint32_t> table_sectors = fat_sectors;
    table_sectors.insert(table_sectors.end(), difat_sectors.begin(), difat_sectors.end());
    if (has_repeats(table_sectors)) {
        return Opened::failure("The compound file uses a table sector twice.");
    }
    std::vector<std::uint32_t>& fat = file.fat_.next;
    fat.reserve(static_cast<std::size_t>(fat_sector_count) * entries_per_sector);
    // The order of the list gives the links their meaning: with 128 links per sector, the table
    // sector at index 2 describes sectors 256 to 383.
    for (const std::uint32_t sector : fat_sectors) {
        if (!whole_sector(sector)) {
            return Opened::failure("The compound file's allocation table is out of range.");
        }
        const std::uint64_t offset = file.sector_offset(sector);
        for (std::uint32_t index = 0; index < entries_per_sector; ++index) {
            fat.push_back(read_u32(bytes, offset + 4ull * index));
        }
    }

    // The directory chain.
    std::vector<std::uint32_t> directory_sectors;
    std::vector<bool> seen(static_cast<std::size_t>(sector_count), false);
    // The table may cover fewer sectors than the file has, so a number is checked against both
    // before it is used as an index. Marks other than the end of the chain are too large to pass,
    // and seen stops a loop.
    for (std::uint32_t sector = read_u32(bytes, 48); sector != end_of_chain;) {
        if (!whole_sector(sector) || sector >= fat.size()) {
            return Opened::failure("The compound file's directory chain is out of range.");
        }
        if (seen[sector]) {
            return Opened::failure("The compound file's directory chain repeats a sector.");
        }
        seen[sector] = true;
        directory_sectors.push_back(sector);
        sector = fat[sector];
    }
    if (directory_sectors.empty()) {
        return Opened::failure("The compound file has no directory.");
    }

    // An entry's number is its position along the directory chain, not in the file: with four
    // entries to a sector, entry 9 is the second in the third directory sector.
    const std::uint32_t entries_per_directory_sector = file.sector_size_ / directory_entry_size;
    const std::uint64_t entry_count =
        static_cast<std::uint64_t>(directory_sectors.size()) * entries_per_directory_sector;
    file.entries_.reserve(static_cast<std::size_t>(entry_count));
    for (const std::uint32_t sector : directory_sectors) {
        for (std::uint32_t index = 0; index < entries_per_directory_sector; ++index) {
            const std::uint64_t offset =
                file.sector_offset(sector) + static_cast<std::uint64_t>(index) * directory_entry_size;
            DirectoryEntry entry;
            const std::uint16_t name_length = read_u16(bytes, offset + 64);
            if (name_length % 2 != 0 || name_length > 64) {
                return Opened::failure("A directory entry of the compound file has a bad name length.");
            }
            // The length counts bytes including the terminator: a four-letter name is stored with
            // length 10 and trimmed to 8. The test for at least 2 stops a name of zeros, or of
            // length 0, from being read backwards out of its field.
            std::uint16_t unit_bytes = name_length;
            while (unit_bytes >= 2 && read_u16(bytes, offset + unit_bytes - 2) == 0) {
                unit_bytes = static_cast<std::uint16_t>(unit_bytes - 2);
            }
            entry.name = utf16le_to_utf8(bytes.subspan(offset, unit_bytes));
            const std::uint8_t kind = bytes[offset + 66];
            // Only the enumerators' own values get past here, which makes the cast below valid.
            if (kind != 0 && kind != 1 && kind != 2 && kind != 5) {
                return Opened::failure("A directory entry of the compound file has an unknown kind.");
            }
            entry.kind = static_cast<EntryKind>(kind);
            entry.left_sibling = read_u32(bytes, offset + 68);
            entry.right_sibling = read_u32(bytes, offset + 72);
            entry.child = read_u32(bytes, offset + 76);
            // Links may point forward to entries not yet read, so they are compared with the final
            // entry count and not with the size of the list so far.
            for (const std::uint32_t link : {entry.left_sibling, entry.right_sibling, entry.child}) {
                if (link != no_entry && link >= entry_count) {
                    return Opened::failure("A directory entry of the compound file links outside the directory.");
                }
            }
            entry.start_sector = read_u32(bytes, offset + 116);
            entry.size = read_u64(bytes, offset + 120);
            file.entries_.push_back(std::move(entry));
        }
    }
    if (file.entries_.front().kind != EntryKind::Root) {
        return Opened::failure("The compound file's directory has no root entry.");
    }

    // Walk every storage's sibling tree in order. Each entry may be reached
    // once: a loop or a shared subtree fails the open.
    std::vector<bool> reached(file.entries_.size(), false);
    reached[root_entry] = true;
    std::vector<std::uint32_t> storages{root_entry};
    std::vector<std::uint32_t> pending;
    while (!storages.empty()) {
        const std::uint32_t storage = storages.back();
        storages.pop_back();
        std::vector<std::uint32_t> ordered;
        bool looped = false;
        // Stacks an entry and its chain of left siblings, leaving the leftmost on top. Popping an
        // entry and then stacking its right subtree gives the in-order: for B with A on its left
        // and C on its right, B and A are stacked, A and B popped, then C. The explicit stack
        // keeps a very deep tree from exhausting the call stack. Since reached spans all storages,
        // an entry shared by two of them is caught too.
        auto push_left_chain = [&](std::uint32_t entry) {
            for (; entry != no_entry; entry = file.entries_[entry].left_sibling) {
                if (reached[entry]) {
                    looped = true;
                    return;
                }
                reached[entry] = true;
                pending.push_back(entry);
            }
        };
        pending.clear();
        push_left_chain(file.entries_[storage].child);
        while (!looped && !pending.empty()) {
            const std::uint32_t entry = pending.back();
            pending.pop_back();
            push_left_chain(file.entries_[entry].right_sibling);
            ordered.push_back(entry);
        }
        if (looped) {
            return Opened::failure("The compound file's directory reaches an entry twice.");
        }
        // A stream's child link is never followed. Unallocated entries stay in the ordered list,
        // so users of children can meet them, but they get no name key and find cannot return
        // them.
        for (const std::uint32_t entry : ordered) {
            const DirectoryEntry& child = file.entries_[entry];
            if (is_storage_kind(child.kind)) {
                storages.push_back(entry);
            }
            if (child.kind != EntryKind::Unallocated) {
                file.child_by_name_.try_emplace(child_key(storage, child.name), entry);
            }
        }
        file.children_.emplace(storage, std::move(ordered));
    }

    // The mini stream and its allocation table. Damage here only makes the
    // small streams unreadable.
    const DirectoryEntry& root = file.entries_.front();
    // The root entry's size and start sector describe the mini stream, which is itself stored in
    // regular sectors.
    file.mini_stream_size_ = file.entry_size(root);
    const std::uint64_t mini_stream_sector_count = divide_rounding_up(file.mini_stream_size_, sector_size);
    if (mini_stream_sector_count <= sector_count) {
        file.mini_stream_readable_ = true;
        std::uint32_t sector = root.start_sector;
        // Takes just the sectors that the size calls for, three for 1300 bytes in 512-byte
        // sectors, and ignores links after them. A partial last sector is let in here because
        // read_mini_chain checks each piece against the end of the file. A loop cannot outrun the
        // count and shows up as a repeat afterwards.
        for (std::uint64_t index = 0; index < mini_stream_sector_count; ++index) {
            if (sector >= sector_count || sector >= fat.size()) {
                file.mini_stream_readable_ = false;
                break;
            }
            file.mini_stream_sectors_.push_back(sector);
            sector = fat[sector];
        }
        if (file.mini_stream_readable_ && has_repeats(file.mini_stream_sectors_)) {
            file.mini_stream_readable_ = false;
        }
        if (!file.mini_stream_readable_) {
            file.mini_stream_sectors_.clear();
        }
    }
    const std::uint32_t mini_fat_sector_count = read_u32(bytes, 64);
    if (mini_fat_sector_count <= sector_count) {
        file.mini_fat_readable_ = true;
        std::vector<std::uint32_t> mini_fat_sectors;
        std::uint32_t sector = read_u32(bytes, 60);
        // A chain that ends before the claimed count is accepted; the table then simply covers
        // fewer mini sectors, and streams beyond it fail when read.
        while (mini_fat_sectors.size() < mini_fat_sector_count && sector != end_of_chain) {
            if (!whole_sector(sector) || sector >= fat.size()) {
                file.mini_fat_readable_ = false;
                break;
            }
            mini_fat_sectors.push_back(sector);
            sector = fat[sector];
        }
        if (file.mini_fat_readable_ && has_repeats(mini_fat_sectors)) {
            file.mini_fat_readable_ = false;
        }
        if (file.mini_fat_readable_) {
            for (const std::uint32_t table_sector : mini_fat_sectors) {
                const std::uint64_t offset = file.sector_offset(table_sector);
                for (std::uint32_t index = 0; index < entries_per_sector; ++index) {
                    file.mini_fat_.next.push_back(read_u32(bytes, offset + 4ull * index));
                }
            }
        }
    }
    // Only the last sector can be cut short by the end of the file.
    const bool last_sector_short = (bytes.size() - sector_size) % sector_size != 0;
    // Measuring comes last because it needs the complete links and the mini stream's size. The
    // limit is the smaller of what the file holds and what the table covers, so a link to a sector
    // outside either ends its chain.
    file.fat_.measure(std::min<std::uint64_t>(sector_count, fat.size()),
                      last_sector_short ? sector_count - 1 : no_sector);
    // If either part is damaged, room stays empty and read_mini_chain refuses before using the
    // table.
    if (file.mini_fat_readable_ && file.mini_stream_readable_) {
        file.mini_fat_.measure(file.mini_sectors_available(), no_sector);
    }
    return Opened::success(std::move(file));
}

// Follows unmeasured sectors forward while noting the path, then assigns counts backwards from
// where the walk stopped. With links 0 to 1, 1 to 2, 2 to the end and 3 to 1, the first walk gives
// sectors 2, 1 and 0 the counts 1, 2 and 3. The walk from 3 stops at once at sector 1 and gets 2 +
// 1 = 3. The total work therefore grows with the table, not with the number of chains times their
// length.
void CompoundFile::ChainTable::measure(std::uint64_t limit, std::uint64_t short_sector) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, next.size()));
    room.assign(count, 0);
    ends_in_short_sector.assign(count, false);
    // Every sector is walked once: a walk stops where its chain leaves the table, reaches a
    // sector measured before, or comes back to a sector of its own path (a loop).
    enum : std::uint8_t { unseen, on_path, measured };
    std::vector<std::uint8_t> state(count, unseen);
    std::vector<std::uint32_t> path;
    for (std::size_t first = 0; first < count; ++first) {
        if (state[first] != unseen) {
            continue;
        }
        path.clear();
        std::uint64_t sector = first;
        while (sector < count && state[sector] == unseen) {
            state[sector] = on_path;
            room[sector] = static_cast<std::uint32_t>(path.size());  // its place on the path, for now
            path.push_back(static_cast<std::uint32_t>(sector));
            // Nothing can follow the sector that the file cuts short.
            sector = sector == short_sector ? count : next[sector];
        }
        std::size_t tail = path.size();  // path[0, tail) is measured from what follows it
        std::uint32_t following_room = 0;
        bool ends_short = false;
        // The walk met its own path, and room still holds the place where the loop begins. With
        // links 0 to 1, 1 to 2 and 2 to 1, that place is 1, so sectors 1 and 2 get 2 and sector 0,
        // leading in, gets 3. A loop cannot contain the short sector, as no walk goes on from
        // there, so its flags stay false.
        if (sector < count && state[sector] == on_path) {
            // Each sector of a loop reaches the whole loop and nothing more.
            tail = room[sector];
            following_room = static_cast<std::uint32_t>(path.size() - tail);
            for (std::size_t index = tail; index < path.size(); ++index) {
                room[path[index]] = following_room;
                state[path[index]] = measured;
            }
        } else if (sector < count) {
            // The walk joined a chain measured earlier and carries on from that chain's count and
            // ending.
            following_room = room[sector];
            ends_short = ends_in_short_sector[sector];
        } else {
            ends_short = !path.empty() && path.back() == short_sector;
        }
        // Runs from the sector nearest the stopping point back to the first, since each count is
        // one more than that of the sector after it.
        for (std::size_t index = tail; index-- > 0;) {
            room[path[index]] = ++following_room;
            ends_in_short_sector[path[index]] = ends_short;
            state[path[index]] = measured;
        }
    }
}

// Rounding up counts a partial last mini sector: 1000 bytes make 16, even if the table has 128
// links. read_mini_chain therefore still has to check the exact end.
std::uint64_t CompoundFile::mini_sectors_available() const {
    return std::min<std::uint64_t>(mini_fat_.next.size(), divide_rounding_up(mini_stream_size_, mini_sector_size));
}

const std::vector<std::uint32_t>& CompoundFile::children(std::uint32_t storage) const {
    const auto found = children_.find(storage);
    return found == children_.end() ? no_children : found->second;
}

// Walks down one component at a time. Empty components are skipped before the storage check, so a
// slash after a stream's name still finds the stream.
Result<std::uint32_t> CompoundFile::find(std::string_view path) const {
    std::uint32_t current = root_entry;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // The last component needs its own case: npos + 1 wraps to 0, which would leave the path
        // unchanged and the loop endless.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (name.empty()) {
            continue;
        }
        if (!is_storage_kind(entries_[current].kind)) {
            return Result<std::uint32_t>::failure("A path of the compound file runs through a stream.");
        }
        const auto found = child_by_name_.find(child_key(current, name));
        if (found == child_by_name_.end()) {
            return Result<std::uint32_t>::failure("The compound file has no entry at this path.");
        }
        current = found->second;
    }
    return Result<std::uint32_t>::success(current);
}

Result<Bytes> CompoundFile::read_stream(std::string_view path) const {
    const Result<std::uint32_t> entry = find(path);
    if (!entry) {
        return Result<Bytes>::failure(entry.error());
    }
    return read_stream(entry.value());
}

Result<Bytes> CompoundFile::read_stream(std::uint32_t entry_number) const {
    if (entry_number >= entries_.size() || entries_[entry_number].kind != EntryKind::Stream) {
        return Result<Bytes>::failure("The entry is not a stream.");
    }
    const DirectoryEntry& entry = entries_[entry_number];
    const std::uint64_t size = entry_size(entry);
    // The total grows only by sizes that passed this test, so it never exceeds the file's size and
    // the subtraction cannot wrap. With 7000 of 10000 bytes handed out, a stream of 3001 is
    // refused. Testing first also bounds the memory that the chain readers reserve.
    if (size > bytes_.size() - bytes_handed_out_) {
        return Result<Bytes>::failure("The compound file's streams hold more than the file.");
    }
    // The size alone decides where a stream's start sector points: 4095 bytes lie in the mini
    // stream, 4096 in regular sectors.
    Result<Bytes> read = size < mini_stream_cutoff ? read_mini_chain(entry.start_sector, size)
                                                   : read_regular_chain(entry.start_sector, size);
    // A failed read costs nothing, so damaged streams do not use up the allowance of the others.
    if (read) {
        bytes_handed_out_ += size;
    }
    return read;
}

Result<Bytes> CompoundFile::read_regular_chain(std::uint32_t start, std::uint64_t size) const {
    using Read = Result<Bytes>;
    // Streams under the cutoff never come here, so at least one sector is needed and needed - 1
    // below cannot wrap.
    const std::uint64_t needed = divide_rounding_up(size, sector_size_);
    if (!fat_.holds(start, needed)) {
        return Read::failure("The stream's sector chain is damaged.");
    }
    // Only a chain's last sector can be the one the file cuts short.
    if (needed == fat_.room[start] && fat_.ends_in_short_sector[start] &&
        sector_offset(static_cast<std::uint32_t>(sector_count_ - 1)) + (size - (needed - 1) * sector_size_) >
            bytes_.size()) {
        // What counts is the part taken from the last sector: 5000 bytes need ten 512-byte sectors
        // and 392 bytes of the tenth. A short sector that still holds those bytes is accepted.
        return Read::failure("The stream runs past the end of the file.");
    }
    Bytes data;
    data.reserve(static_cast<std::size_t>(size));
    std::uint32_t sector = start;
    // The two checks above cover the whole walk, so neither the links nor the offsets are tested
    // again in here.
    for (std::uint64_t written = 0; written < size;) {
        const std::uint64_t offset = sector_offset(sector);
        const std::uint64_t length = std::min<std::uint64_t>(sector_size_, size - written);
        data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
        written += length;
        if (written < size) {
            sector = fat_.next[sector];
        }
    }
    return Read::success(std::move(data));
}

Result<Bytes> CompoundFile::read_mini_chain(std::uint32_t start, std::uint64_t size) const {
    using Read = Result<Bytes>;
    // An empty stream succeeds whatever its start sector says, even when the mini stream is
    // damaged. It must be answered before the chain check, which would refuse a start outside the
    // table.
    if (size == 0) {
        return Read::success({});
    }
    if (!mini_fat_readable_ || !mini_stream_readable_) {
        return Read::failure("The compound file's mini stream is damaged.");
    }
    const std::uint64_t needed = divide_rounding_up(size, mini_sector_size);
    if (!mini_fat_.holds(start, needed)) {
        return Read::failure("The stream's mini sector chain is damaged.");
    }
    Bytes data;
    data.reserve(static_cast<std::size_t>(size));
    std::uint64_t written = 0;
    // The step also looks up the link of the last sector used. That is within the table because
    // holds has vouched for all the sectors visited.
    for (std::uint32_t chain_sector = start; written < size; chain_sector = mini_fat_.next[chain_sector]) {
        const std::uint64_t position = static_cast<std::uint64_t>(chain_sector) * mini_sector_size;
        const std::uint64_t length = std::min<std::uint64_t>(mini_sector_size, size - written);
        // Maps a place in the mini stream to a regular sector: with 512-byte sectors, mini sector
        // 10 starts at 640, which is byte 128 of the sector at index 1. Regular sector sizes are
        // multiples of 64, so a piece never spans two of them.
        const std::uint64_t holder = position / sector_size_;
        if (position + length > mini_stream_size_ || holder >= mini_stream_sectors_.size()) {
            return Read::failure("The stream runs past the end of the mini stream.");
        }
        const std::uint64_t offset = sector_offset(mini_stream_sectors_[holder]) + position % sector_size_;
        // The mini stream may end in the sector that the file cuts short, so each piece is checked
        // against the real end of the bytes.
        if (offset + length > bytes_.size()) {
            return Read::failure("The stream runs past the end of the file.");
        }
        data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(offset + length));
        written += length;
    }
    return Read::success(std::move(data));
}

}  // namespace msg
