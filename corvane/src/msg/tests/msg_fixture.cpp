/*
 * Builds compound files in memory for the tests and finds byte positions in them to patch.
 * MsgFixture's methods only record items; build() then replays them through libgsf in the order
 * they were added and returns the finished bytes. FixtureLayout reads such bytes back, going from
 * the header to the allocation table and the directory, and its offsets are meant for get_u32,
 * put_u16 and put_u32. broken_chains_message joins the two halves: it builds a normal message
 * first and then rewrites links and directory entries in place.
 */
#include "msg/tests/msg_fixture.h"

#include "msg/message_properties.h"

#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-utils.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace msg::testing {

namespace {

// build() splits paths at slashes, so a leading one would produce a storage with an empty name.
// The message itself, "/", becomes "".
std::string without_leading_slashes(std::string_view path) {
    while (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return std::string(path);
}

// build() calls this before its first libgsf object; call_once keeps tests on several threads from
// initialising the library twice.
void ensure_gsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

}  // namespace

std::string attachment_storage(unsigned number) {
    char name[16];
    // A 32-bit number needs at most eight digits and the terminator, so it fits the buffer. 10
    // gives "0000000A".
    std::snprintf(name, sizeof name, "%08X", number);
    return "/__attach_version1.0_#" + std::string(name);
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes utf16le(std::string_view utf8) {
    glong unit_count = 0;
    // GLib returns units in the machine's byte order, so the loop splits them by value, low byte
    // first: U+2013 is written as 13 20. A null result means invalid UTF-8, and the array must be
    // released with g_free.
    gunichar2* units = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &unit_count, nullptr);
    if (units == nullptr) {
        throw std::invalid_argument("fixture text is not UTF-8");
    }
    Bytes bytes;
    for (glong index = 0; index < unit_count; ++index) {
        bytes.push_back(static_cast<std::uint8_t>(units[index] & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(units[index] >> 8));
    }
    g_free(units);
    return bytes;
}

// Nothing is written yet, and a path added twice is not detected here.
MsgFixture& MsgFixture::stream(std::string_view path, Bytes contents) {
    items_.push_back({without_leading_slashes(path), false, std::move(contents)});
    return *this;
}

MsgFixture& MsgFixture::storage(std::string_view path) {
    items_.push_back({without_leading_slashes(path), true, {}});
    return *this;
}

MsgFixture& MsgFixture::unicode_property(std::string_view storage_path, std::uint16_t tag, std::string_view text) {
    Bytes contents = utf16le(text);
    // Two zero bytes make up the one UTF-16 unit U+0000.
    contents.push_back(0);
    contents.push_back(0);
    return stream(property_stream_name(storage_path, tag, property_type_unicode), std::move(contents));
}

// The bytes go in as given, with no terminator added, so a test that wants one must pass it.
MsgFixture& MsgFixture::string8_property(std::string_view storage_path, std::uint16_t tag, std::string_view bytes) {
    return stream(property_stream_name(storage_path, tag, property_type_string8), bytes_of(bytes));
}

MsgFixture& MsgFixture::binary_property(std::string_view storage_path, std::uint16_t tag, Bytes contents) {
    return stream(property_stream_name(storage_path, tag, property_type_binary), std::move(contents));
}

// Each entry takes 16 bytes: type at 0, tag at 2, flags at 4, value at 8, and the last four stay
// zero. The first entry starts at 32 and the next at 48. A value of 1252 (0x04E4) in the first is
// stored as E4 04 00 00 from byte 40.
MsgFixture& MsgFixture::integer_property(std::uint16_t tag, std::uint32_t value) {
    if (fixed_properties_.empty()) {
        fixed_properties_.resize(32);  // the message's counts, which the reader does not use
    }
    const std::size_t entry = fixed_properties_.size();
    fixed_properties_.resize(entry + 16);
    put_u16(fixed_properties_, entry, property_type_integer32);
    put_u16(fixed_properties_, entry + 2, tag);
    put_u32(fixed_properties_, entry + 4, 0x2);  // readable
    put_u32(fixed_properties_, entry + 8, value);
    return *this;
}

// An empty name, type or content id leaves the property out altogether, which lets tests reach the
// reader's defaults.
MsgFixture& MsgFixture::attachment(unsigned number, Bytes contents, std::string_view name, std::string_view mime,
                                   std::string_view content_id) {
    const std::string storage_path = attachment_storage(number);
    binary_property(storage_path, 0x3701, std::move(contents));
    if (!name.empty()) {
        unicode_property(storage_path, 0x3707, name);
    }
    if (!mime.empty()) {
        unicode_property(storage_path, 0x370E, mime);
    }
    if (!content_id.empty()) {
        unicode_property(storage_path, 0x3712, content_id);
    }
    return *this;
}

// Leaves the fixture unchanged, so it can be called again or after more items are added.
Bytes MsgFixture::build() const {
    ensure_gsf();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root =
        version_ == FileVersion::Version3 ? gsf_outfile_msole_new(sink) : gsf_outfile_msole_new_full(sink, 4096, 64);
    std::map<std::string, GsfOutfile*> storages{{"", root}};
    std::vector<std::string> creation_order;
    // Returns the storage at a path, creating missing ones from the outside in. For "a/b" the
    // first pass handles prefix "a", the second prefix "a/b" with name "b" inside it. Looking up
    // by full prefix lets later items share a storage already made.
    auto storage_at = [&](const std::string& path) {
        std::size_t from = 0;
        GsfOutfile* parent = root;
        while (from < path.size()) {
            const std::size_t slash = path.find('/', from);
            const std::string prefix = path.substr(0, slash);
            const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            auto found = storages.find(prefix);
            if (found == storages.end()) {
                GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), TRUE);
                found = storages.emplace(prefix, GSF_OUTFILE(child)).first;
                creation_order.push_back(prefix);
            }
            parent = found->second;
            from = slash == std::string::npos ? path.size() : slash + 1;
        }
        return parent;
    };
    // A copy, because the fixed-length properties are added as one more root stream and build() is
    // const.
    std::vector<Item> items = items_;
    if (!fixed_properties_.empty()) {
        items.push_back({"__properties_version1.0", false, fixed_properties_});
    }
    for (const Item& item : items) {
        if (item.is_storage) {
            storage_at(item.path);
            continue;
        }
        const std::size_t slash = item.path.rfind('/');
        GsfOutfile* parent = slash == std::string::npos ? root : storage_at(item.path.substr(0, slash));
        const std::string name = slash == std::string::npos ? item.path : item.path.substr(slash + 1);
        GsfOutput* child = gsf_outfile_new_child(parent, name.c_str(), FALSE);
        // With no contents the write is skipped, but the child still exists as a stream of length
        // 0.
        if (!item.contents.empty()) {
            gsf_output_write(child, item.contents.size(), item.contents.data());
        }
        gsf_output_close(child);
        g_object_unref(child);
    }
    // A parent is recorded before its children, so going backwards closes the inner storages
    // first.
    for (auto path = creation_order.rbegin(); path != creation_order.rend(); ++path) {
        GsfOutput* storage = GSF_OUTPUT(storages.at(*path));
        gsf_output_close(storage);
        g_object_unref(storage);
    }
    // The root must be closed before the sink is read, because closing it completes the compound
    // file. The sink owns the memory, so the bytes are copied before its reference is dropped.
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    Bytes file(data, data + gsf_output_size(sink));
    g_object_unref(sink);  // closed together with the compound file
    return file;
}

// The casts come before the shifts so that a top byte of 0x80 or more does not overflow a signed
// int. at() throws when the offset runs past the end.
std::uint32_t get_u32(const Bytes& bytes, std::uint64_t offset) {
    return static_cast<std::uint32_t>(bytes.at(offset)) | (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8) |
           (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16) |
           (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

// Overwrites existing bytes and never grows the vector, so callers resize first.
void put_u16(Bytes& bytes, std::uint64_t offset, std::uint16_t value) {
    bytes.at(offset) = static_cast<std::uint8_t>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(Bytes& bytes, std::uint64_t offset, std::uint32_t value) {
    put_u16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
    put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// Bytes 30 and 31 hold the sector size as a power of two: 9 means 512, 12 means 4096. The object
// keeps a reference, so the vector must outlive it, and later patches to the allocation table are
// seen by its lookups. The list of directory sectors, however, is read once, here.
FixtureLayout::FixtureLayout(const Bytes& file) : file_(file), sector_size_(1u << (file.at(30) | (file.at(31) << 8))) {
    for (std::uint32_t sector = first_directory_sector(); sector != 0xFFFFFFFEu;
         sector = get_u32(file_, fat_entry_offset(sector))) {
        directory_sectors_.push_back(sector);
        // A chain cannot have more sectors than the file holds, so a longer one must loop.
        if (directory_sectors_.size() > file_.size() / sector_size_) {
            throw std::runtime_error("fixture directory chain loops");
        }
    }
}

std::uint64_t FixtureLayout::sector_offset(std::uint32_t sector) const {
    // The header fills the space of one sector, so sector 0 starts at byte 512 or 4096. Widening
    // first keeps large offsets from wrapping.
    return (static_cast<std::uint64_t>(sector) + 1) * sector_size_;
}

// With 512-byte sectors a table sector holds 128 entries. Sector 200 is then in table sector 1,
// whose number is at header byte 80, and its entry lies 72 * 4 = 288 bytes into it.
std::uint64_t FixtureLayout::fat_entry_offset(std::uint32_t sector) const {
    const std::uint32_t per_sector = sector_size_ / 4;
    std::uint32_t fat_index = sector / per_sector;
    std::uint32_t fat_sector = 0;
    if (fat_index < 109) {
        fat_sector = get_u32(file_, 76 + 4ull * fat_index);
    } else {
        // The list goes on in the DIFAT sectors, each ending in the next one's number.
        fat_index -= 109;
        std::uint32_t difat = get_u32(file_, 68);
        // A DIFAT sector of 512 bytes lists 127 table sectors and then the next link. Table index
        // 236 leaves 127 after the header's 109, so one hop is made and slot 0 of the second DIFAT
        // sector is read.
        for (; fat_index >= per_sector - 1; fat_index -= per_sector - 1) {
            difat = get_u32(file_, sector_offset(difat) + 4ull * (per_sector - 1));
        }
        fat_sector = get_u32(file_, sector_offset(difat) + 4ull * fat_index);
    }
    return sector_offset(fat_sector) + 4ull * (sector % per_sector);
}

std::uint32_t FixtureLayout::first_directory_sector() const {
    return get_u32(file_, 48);
}

std::uint64_t FixtureLayout::entry_offset(std::uint32_t index) const {
    const std::uint32_t per_sector = sector_size_ / 128;
    return sector_offset(directory_sectors_.at(index / per_sector)) + 128ull * (index % per_sector);
}

std::vector<std::uint32_t> FixtureLayout::entry_indices(std::string_view name) const {
    std::vector<std::uint32_t> found;
    for (std::uint32_t index = 0; index < entry_count(); ++index) {
        const std::uint64_t offset = entry_offset(index);
        const std::uint16_t length = static_cast<std::uint16_t>(file_.at(offset + 64) | (file_.at(offset + 65) << 8));
        std::string entry_name;
        // The stored length counts bytes and includes the terminator: "ab" has length 6, and the
        // loop takes units 0 and 2. Only low bytes are kept, so names beyond Latin-1 would not
        // compare correctly.
        for (std::uint16_t unit = 0; unit + 2 < length; unit += 2) {
            entry_name.push_back(static_cast<char>(file_.at(offset + unit)));
        }
        if (entry_name == name) {
            found.push_back(index);
        }
    }
    return found;
}

std::uint32_t FixtureLayout::entry_index(std::string_view name) const {
    const std::vector<std::uint32_t> found = entry_indices(name);
    if (found.empty()) {
        throw std::out_of_range("no fixture entry named " + std::string(name));
    }
    return found.front();
}

// chain_bytes must be at least 4096. Shorter streams are kept in the mini stream, where the start
// field is not a number that the allocation table can be asked about.
Bytes broken_chains_message(std::size_t chain_bytes, unsigned storages) {
    MsgFixture fixture;
    fixture.unicode_property("/", 0x0037, "Broken chains")
        .stream("ends early", Bytes(chain_bytes, 0x42))
        .stream("loops back", Bytes(chain_bytes, 0x43));
    for (unsigned number = 0; number < storages; ++number) {
        fixture.attachment(number, bytes_of("x"));
    }
    Bytes file = fixture.build();
    const FixtureLayout layout(file);
    const std::uint32_t sector_size = layout.sector_size();
    // Rounded up to whole sectors: 12 MiB in 512-byte sectors gives 24,576.
    const std::uint64_t chain_sectors = (chain_bytes + sector_size - 1) / sector_size;
    std::uint32_t firsts[2];
    for (int chain = 0; chain < 2; ++chain) {
        const char* name = chain == 0 ? "ends early" : "loops back";
        firsts[chain] = get_u32(file, layout.entry_offset(layout.entry_index(name)) + entry_start);
    }
    // Follows one link fewer than there are sectors, which ends on the last one; its end mark is
    // then replaced by the first sector's number.
    std::uint32_t last = firsts[1];
    for (std::uint64_t index = 1; index < chain_sectors; ++index) {
        last = get_u32(file, layout.fat_entry_offset(last));
    }
    put_u32(file, layout.fat_entry_offset(last), firsts[1]);
    // The name function puts a slash in front, which directory entries do not have.
    const std::string data_stream = property_stream_name("", 0x3701, property_type_binary).substr(1);
    const std::vector<std::uint32_t> entries = layout.entry_indices(data_stream);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        // Even entries take the chain that ends, odd ones the chain that loops. The claimed size
        // is one byte more than the chain's sectors hold, so a reader needs a sector that is not
        // there.
        put_u32(file, layout.entry_offset(entries[index]) + entry_start, firsts[index % 2]);
        put_u32(file, layout.entry_offset(entries[index]) + entry_size,
                static_cast<std::uint32_t>(chain_sectors * sector_size + 1));
    }
    return file;
}

}  // namespace msg::testing
