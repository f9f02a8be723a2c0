#pragma once

// Writes small compound files and Outlook message files for tests, with the
// OLE2 writer of libgsf, and finds places in them to damage.

#include "msg/compound_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msg::testing {

enum class FileVersion { Version3, Version4 };

class MsgFixture {
public:
    explicit MsgFixture(FileVersion version = FileVersion::Version3) : version_(version) {}

    // A stream at a path of storage names and the stream's name ("a/b/s");
    // missing storages are made on the way.
    MsgFixture& stream(std::string_view path, Bytes contents);
    MsgFixture& storage(std::string_view path);

    // Properties of the message ("/") or of an attachment storage
    // ("/__attach_version1.0_#00000000"). Text written as UTF-16LE ends in
    // U+0000, as Outlook writes it.
    MsgFixture& unicode_property(std::string_view storage_path, std::uint16_t tag, std::string_view text);
    MsgFixture& string8_property(std::string_view storage_path, std::uint16_t tag, std::string_view bytes);
    MsgFixture& binary_property(std::string_view storage_path, std::uint16_t tag, Bytes contents);
    // A 32-bit integer property of the message, kept in its fixed-length
    // property stream ("__properties_version1.0").
    MsgFixture& integer_property(std::uint16_t tag, std::uint32_t value);

    // One attachment storage with its data (3701) and, when not empty, its
    // long file name (3707), MIME type (370E) and content id (3712).
    MsgFixture& attachment(unsigned number, Bytes contents, std::string_view name = {}, std::string_view mime = {},
                           std::string_view content_id = {});

    Bytes build() const;

private:
    struct Item {
        std::string path;
        bool is_storage = false;
        Bytes contents;
    };
    FileVersion version_;
    std::vector<Item> items_;
    Bytes fixed_properties_;
};

std::string attachment_storage(unsigned number);  // "/__attach_version1.0_#0000000N"

// A crafted message file: `storages` attachment storages whose data streams claim the sector
// chain of one of two streams of `chain_bytes` (no properties themselves), and one sector
// more, so that every one of those chains breaks at its end. The first of the two chains ends
// there; the last link of the second goes back to its first sector. Attachment storages take
// turns between them.
Bytes broken_chains_message(std::size_t chain_bytes, unsigned storages);
Bytes bytes_of(std::string_view text);
Bytes utf16le(std::string_view utf8);

// Reads the layout of a well-formed compound file, to patch it in place.
class FixtureLayout {
public:
    explicit FixtureLayout(const Bytes& file);

    std::uint32_t sector_size() const { return sector_size_; }
    std::uint64_t sector_offset(std::uint32_t sector) const;
    // The byte offset of sector's entry in the allocation table.
    std::uint64_t fat_entry_offset(std::uint32_t sector) const;
    std::uint32_t first_directory_sector() const;
    std::uint64_t entry_offset(std::uint32_t index) const;
    // The directory index of the entry with this (ASCII) name; throws when none.
    std::uint32_t entry_index(std::string_view name) const;
    // Every entry with this name, in directory order.
    std::vector<std::uint32_t> entry_indices(std::string_view name) const;
    std::uint32_t entry_count() const {
        return static_cast<std::uint32_t>(directory_sectors_.size() * (sector_size_ / 128));
    }

private:
    const Bytes& file_;
    std::uint32_t sector_size_;
    std::vector<std::uint32_t> directory_sectors_;
};

std::uint32_t get_u32(const Bytes& bytes, std::uint64_t offset);
void put_u16(Bytes& bytes, std::uint64_t offset, std::uint16_t value);
void put_u32(Bytes& bytes, std::uint64_t offset, std::uint32_t value);

// Directory entry fields, as offsets inside one 128-byte entry.
inline constexpr std::uint64_t entry_name_length = 64;
inline constexpr std::uint64_t entry_kind = 66;
inline constexpr std::uint64_t entry_left = 68;
inline constexpr std::uint64_t entry_right = 72;
inline constexpr std::uint64_t entry_child = 76;
inline constexpr std::uint64_t entry_start = 116;
inline constexpr std::uint64_t entry_size = 120;

}  // namespace msg::testing
