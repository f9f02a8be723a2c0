/*
 * Builds compound files in memory with MsgFixture, opens them with CompoundFile and compares what
 * comes back with what was put in. The damage tests take a FixtureLayout of the intact bytes, use
 * it to find the offset of one field, patch that field and open the result. They separate two
 * kinds of failure: a broken header, sector table or directory must stop open, while a broken
 * chain or size of one stream must fail only in read_stream and leave the other streams readable.
 * Layouts are taken before patching, because the patches may break the structures that the offsets
 * come from.
 */
#include "msg/compound_file.h"
#include "msg/tests/msg_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace msg {
namespace {

using testing::bytes_of;
using testing::FileVersion;
using testing::FixtureLayout;
using testing::MsgFixture;
using testing::put_u16;
using testing::put_u32;

// The term index * 7 alone repeats every 256 bytes, which would make all 512-byte sectors equal
// and hide a swapped or repeated one. Adding index / 251 shifts them apart: byte 0 is 0, but byte
// 512 is (3584 + 2) & 0xFF = 2.
Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<std::uint8_t>((index * 7 + index / 251) & 0xFF);
    }
    return bytes;
}

// Keeps the order that children() gives, so the tests can check the order as well as the names.
std::vector<std::string> child_names(const CompoundFile& file, std::uint32_t storage = CompoundFile::root_entry) {
    std::vector<std::string> names;
    for (const std::uint32_t child : file.children(storage)) {
        names.push_back(file.entries()[child].name);
    }
    return names;
}

// Three streams under the root and a storage holding one more.
Bytes small_tree(FileVersion version = FileVersion::Version3) {
    // With 5000 bytes BB lies in ordinary sectors, while the short streams are below the 4096-byte
    // cutoff and lie in the mini stream. The damage tests therefore start from a file that uses
    // both kinds of storage.
    return MsgFixture(version)
        .stream("CC", bytes_of("third"))
        .stream("AA", bytes_of("first"))
        .stream("BB", pattern(5000))
        .stream("Folder/Inner", bytes_of("inner"))
        .build();
}

// Each TEST_P of this suite runs once per file version, as the sector size differs: 512 bytes in
// version 3 and 4096 in version 4.
class CompoundFileVersions : public ::testing::TestWithParam<FileVersion> {};

TEST_P(CompoundFileVersions, ReadsSmallAndLargeStreamsByPath) {
    // The sizes cover the ways of storing a stream: none at all for "empty", mini sectors for
    // "tiny", and ordinary sectors for "large". "edge" has exactly 4096 bytes, the smallest size
    // that no longer goes into the mini stream, so an off-by-one in that comparison would read it
    // from the wrong place.
    const Bytes large = pattern(70000);
    const Bytes file_bytes = MsgFixture(GetParam())
                                 .stream("tiny", bytes_of("hello"))
                                 .stream("empty", {})
                                 .stream("large", large)
                                 .stream("edge", pattern(4096))
                                 .stream("Store/Sub/deep", bytes_of("deep down"))
                                 .build();
    const auto opened = CompoundFile::open(file_bytes);
    ASSERT_TRUE(opened) << opened.error();
    const CompoundFile& file = opened.value();
    EXPECT_EQ(file.major_version(), GetParam() == FileVersion::Version3 ? 3u : 4u);

    EXPECT_EQ(file.read_stream("/tiny").value(), bytes_of("hello"));
    EXPECT_EQ(file.read_stream("TINY").value(), bytes_of("hello")) << "names compare without case";
    EXPECT_TRUE(file.read_stream("/empty").value().empty());
    EXPECT_EQ(file.read_stream("/large").value(), large);
    EXPECT_EQ(file.read_stream("/edge").value(), pattern(4096));
    EXPECT_EQ(file.read_stream("/Store/Sub/deep").value(), bytes_of("deep down"));
    // Empty path parts are skipped, so doubled slashes lead to the same stream.
    EXPECT_EQ(file.read_stream("//Store//Sub/deep").value(), bytes_of("deep down"));

    EXPECT_FALSE(file.read_stream("/missing"));
    EXPECT_FALSE(file.read_stream("/Store")) << "a storage is no stream";
    EXPECT_FALSE(file.read_stream("/tiny/below")) << "a path cannot run through a stream";
    EXPECT_FALSE(file.read_stream("/Sub/deep")) << "only direct children are found";
}

TEST_P(CompoundFileVersions, ListsChildrenInNameOrder) {
    const auto opened = CompoundFile::open(MsgFixture(GetParam())
                                               .stream("b", {})
                                               .stream("ccc", {})
                                               .stream("A", {})
                                               .stream("Dd/x", {})
                                               .stream("Dd/w", {})
                                               .build());
    ASSERT_TRUE(opened) << opened.error();
    // Directory order compares the length first and then the letters without case. "Dd" therefore
    // comes before "ccc", and "A" before "b", which a plain alphabetical sort would not give for
    // the first pair.
    EXPECT_EQ(child_names(opened.value()), (std::vector<std::string>{"A", "b", "Dd", "ccc"}));
    const std::uint32_t folder = opened.value().find("/Dd").value();
    EXPECT_EQ(child_names(opened.value(), folder), (std::vector<std::string>{"w", "x"}));
}

TEST(CompoundFile, ReadsTableSectorsListedBeyondTheHeader) {
    // Version 3 lists 109 table sectors in the header, enough for about 7 MB;
    // a larger file continues the list in DIFAT sectors.
    const Bytes large = pattern(8 * 1024 * 1024);
    const Bytes file_bytes = MsgFixture().stream("large", large).stream("small", bytes_of("tail")).build();
    // Eight MiB fill 16384 sectors of 512 bytes, and one table sector describes 128 of them, so at
    // least 128 table sectors are needed. This check and the next make sure that the fixture
    // really continued its list in a DIFAT sector; without them the test could pass without
    // reaching that code.
    ASSERT_GT(testing::get_u32(file_bytes, 44), 109u);
    ASSERT_NE(testing::get_u32(file_bytes, 68), 0xFFFFFFFEu);
    const auto opened = CompoundFile::open(file_bytes);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened.value().read_stream("/large").value(), large);
    EXPECT_EQ(opened.value().read_stream("/small").value(), bytes_of("tail"));
}

INSTANTIATE_TEST_SUITE_P(Versions, CompoundFileVersions,
                         ::testing::Values(FileVersion::Version3, FileVersion::Version4));

TEST(CompoundFile, WalksLeftSubtreesInOrder) {
    Bytes file_bytes = small_tree();
    const FixtureLayout layout(file_bytes);
    const std::uint32_t first = layout.entry_index("AA");
    const std::uint32_t second = layout.entry_index("BB");
    const std::uint32_t third = layout.entry_index("CC");
    const std::uint32_t folder = layout.entry_index("Folder");
    // Rebuild the root's tree as BB with AA as its left child and Folder as
    // its right child, and CC to the right of Folder.
    put_u32(file_bytes, layout.entry_offset(0) + testing::entry_child, second);
    // All old links are cleared before the new ones are set. A link left over from the fixture's
    // own tree could reach an entry a second time, and open refuses such a file.
    for (const std::uint32_t entry : {first, second, third, folder}) {
        put_u32(file_bytes, layout.entry_offset(entry) + testing::entry_left, no_entry);
        put_u32(file_bytes, layout.entry_offset(entry) + testing::entry_right, no_entry);
    }
    put_u32(file_bytes, layout.entry_offset(second) + testing::entry_left, first);
    put_u32(file_bytes, layout.entry_offset(second) + testing::entry_right, folder);
    put_u32(file_bytes, layout.entry_offset(folder) + testing::entry_right, third);

    const auto opened = CompoundFile::open(file_bytes);
    ASSERT_TRUE(opened) << opened.error();
    // The expected order is the in-order walk: left child, entry, right child. By the name order
    // CC would come before the longer Folder, so this also shows that children() follows the tree
    // as stored and does not sort.
    EXPECT_EQ(child_names(opened.value()), (std::vector<std::string>{"AA", "BB", "Folder", "CC"}));
    EXPECT_EQ(opened.value().read_stream("/Folder/Inner").value(), bytes_of("inner"));
}

// One way to spoil a valid file. The function changes the bytes in place and gets the layout of
// the undamaged file, so its offsets stay usable after the first patch.
struct DamageCase {
    const char* name;
    std::function<void(Bytes&, const FixtureLayout&)> damage;
};

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, FailsToOpen) {
    Bytes file_bytes = small_tree();
    // Without this check a fixture that never opens would let every damage case pass.
    ASSERT_TRUE(CompoundFile::open(file_bytes)) << "the undamaged fixture opens";
    const FixtureLayout layout(file_bytes);
    GetParam().damage(file_bytes, layout);
    EXPECT_FALSE(CompoundFile::open(file_bytes));
}

// Gives a position in the whole file, not within the directory entry, so the result can go
// straight to put_u16, put_u32 or an index into the bytes.
std::uint64_t entry_field(const FixtureLayout& layout, std::string_view name, std::uint64_t field) {
    return layout.entry_offset(layout.entry_index(name)) + field;
}

const DamageCase damage_cases[] = {
    {"ShortFile", [](Bytes& bytes, const FixtureLayout&) { bytes.resize(511); }},
    {"EmptyFile", [](Bytes& bytes, const FixtureLayout&) { bytes.clear(); }},
    {"BadSignature", [](Bytes& bytes, const FixtureLayout&) { bytes[7] = 0xE0; }},
    {"BadByteOrder", [](Bytes& bytes, const FixtureLayout&) { put_u16(bytes, 28, 0xFEFF); }},
    {"BadVersion", [](Bytes& bytes, const FixtureLayout&) { put_u16(bytes, 26, 5); }},
    {"Version3WithLargeSectors", [](Bytes& bytes, const FixtureLayout&) { put_u16(bytes, 30, 12); }},
    {"Version4WithSmallSectors", [](Bytes& bytes, const FixtureLayout&) { put_u16(bytes, 26, 4); }},
    {"BadMiniSectorShift", [](Bytes& bytes, const FixtureLayout&) { put_u16(bytes, 32, 7); }},
    {"BadCutoff", [](Bytes& bytes, const FixtureLayout&) { put_u32(bytes, 56, 8192); }},
    {"MoreTableSectorsThanTheFileHolds", [](Bytes& bytes, const FixtureLayout&) { put_u32(bytes, 44, 100000); }},
    {"TableSectorOutOfRange", [](Bytes& bytes, const FixtureLayout&) { put_u32(bytes, 76, 0x00FFFFFF); }},
    {"TableSectorListedTwice",
     [](Bytes& bytes, const FixtureLayout&) {
         // The count must rise to two as well, or the second slot at offset 80 would not be looked
         // at. Both slots then name the same table sector.
         put_u32(bytes, 44, 2);
         put_u32(bytes, 80, testing::get_u32(bytes, 76));
     }},
    {"DifatChainEndsEarly",
     [](Bytes& bytes, const FixtureLayout&) {
         bytes.resize(bytes.size() + 200 * 512);  // room for that many table sectors
         // The header has room for 109 table sectors, so number 110 can come only from a DIFAT
         // sector, and the next line ends that chain before it begins.
         put_u32(bytes, 44, 110);
         put_u32(bytes, 68, 0xFFFFFFFE);
     }},
    {"DirectoryOutOfRange", [](Bytes& bytes, const FixtureLayout&) { put_u32(bytes, 48, 0x7FFFFFFF); }},
    {"NoDirectory", [](Bytes& bytes, const FixtureLayout&) { put_u32(bytes, 48, 0xFFFFFFFE); }},
    {"FatSelfLoop",
     [](Bytes& bytes, const FixtureLayout& layout) {
         const std::uint32_t directory = layout.first_directory_sector();
         // The directory's first sector names itself as its successor, so a reader that follows
         // links without noting visited sectors would never finish.
         put_u32(bytes, layout.fat_entry_offset(directory), directory);
     }},
    {"NoRootEntry",
     [](Bytes& bytes, const FixtureLayout& layout) { bytes[layout.entry_offset(0) + testing::entry_kind] = 1; }},
    {"UnknownEntryKind",
     [](Bytes& bytes, const FixtureLayout& layout) { bytes[entry_field(layout, "BB", testing::entry_kind)] = 3; }},
    {"SiblingSelfLoop",
     [](Bytes& bytes, const FixtureLayout& layout) {
         put_u32(bytes, entry_field(layout, "BB", testing::entry_right), layout.entry_index("BB"));
     }},
    {"SiblingLoop",
     [](Bytes& bytes, const FixtureLayout& layout) {
         put_u32(bytes, entry_field(layout, "CC", testing::entry_left), layout.entry_index("AA"));
         put_u32(bytes, entry_field(layout, "CC", testing::entry_right), layout.entry_index("AA"));
     }},
    {"EntryReachedTwice",
     [](Bytes& bytes, const FixtureLayout& layout) {
         // Inner belongs to Folder and AA to the root, so neither storage need contain a loop of
         // its own. The case is caught only if visited entries are remembered across the whole
         // directory and not per storage.
         put_u32(bytes, entry_field(layout, "Inner", testing::entry_right), layout.entry_index("AA"));
     }},
    {"ChildPointsToRoot",
     [](Bytes& bytes, const FixtureLayout& layout) {
         put_u32(bytes, entry_field(layout, "Folder", testing::entry_child), 0);
     }},
    {"ChildOutOfRange",
     [](Bytes& bytes, const FixtureLayout& layout) {
         // Indexes start at 0, so the entry count is the first index past the end.
         put_u32(bytes, entry_field(layout, "Folder", testing::entry_child), layout.entry_count());
     }},
    {"SiblingOutOfRange",
     [](Bytes& bytes, const FixtureLayout& layout) {
         // This is an ordinary index, though a huge one, and not the no_entry mark, so it must be
         // refused and not taken as "no sibling".
         put_u32(bytes, entry_field(layout, "AA", testing::entry_left), 0xFFFFFFFA);
     }},
    {"NameLengthOver64",
     [](Bytes& bytes, const FixtureLayout& layout) {
         // The name field holds 64 bytes, that is 32 UTF-16 units with the terminator, so a length
         // of 66 would run into the next field.
         put_u16(bytes, entry_field(layout, "CC", testing::entry_name_length), 66);
     }},
    {"OddNameLength",
     [](Bytes& bytes, const FixtureLayout& layout) {
         // Within the limit, but UTF-16 units take two bytes each, so 5 would split one. The right
         // length for "CC" is 6, terminator included.
         put_u16(bytes, entry_field(layout, "CC", testing::entry_name_length), 5);
     }},
};

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Validation, DamagedFile, ::testing::ValuesIn(damage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompoundFile, DamagedStreamChainLosesOnlyThatStream) {
    const Bytes large = pattern(9000);
    Bytes file_bytes =
        MsgFixture().stream("large", large).stream("other", pattern(8000)).stream("small", bytes_of("ok")).build();
    const FixtureLayout layout(file_bytes);
    const std::uint32_t first_sector = testing::get_u32(file_bytes, entry_field(layout, "large", testing::entry_start));
    // The table entry of a sector holds the number of the sector that follows it in the chain.
    const std::uint32_t second_sector = testing::get_u32(file_bytes, layout.fat_entry_offset(first_sector));

    struct ChainDamage {
        const char* name;
        std::uint32_t next;
    };
    // Each value replaces the link after the second sector. "large" needs 18 sectors for its 9000
    // bytes, so the read has to use the bad link and cannot succeed. "other" has an ordinary chain
    // of its own and "small" lies in the mini stream, so both must stay readable.
    for (const ChainDamage damage :
         {ChainDamage{"self loop", second_sector}, ChainDamage{"back to start", first_sector},
          ChainDamage{"out of range", 0x00ABCDEF}, ChainDamage{"ends early", 0xFFFFFFFE},
          ChainDamage{"free sector", 0xFFFFFFFF}}) {
        Bytes damaged = file_bytes;
        put_u32(damaged, layout.fat_entry_offset(second_sector), damage.next);
        const auto opened = CompoundFile::open(damaged);
        ASSERT_TRUE(opened) << damage.name << ": " << opened.error();
        EXPECT_FALSE(opened.value().read_stream("/large")) << damage.name;
        EXPECT_EQ(opened.value().read_stream("/other").value(), pattern(8000)) << damage.name;
        EXPECT_EQ(opened.value().read_stream("/small").value(), bytes_of("ok")) << damage.name;
    }
}

TEST(CompoundFile, ChainsThatLoopOnlyPastTheirEndStillRead) {
    const Bytes large = pattern(9000);  // 18 sectors
    Bytes file_bytes = MsgFixture().stream("large", large).stream("other", pattern(8000)).build();
    const FixtureLayout layout(file_bytes);
    const std::uint32_t first = testing::get_u32(file_bytes, entry_field(layout, "large", testing::entry_start));
    std::vector<std::uint32_t> chain{first};
    while (chain.size() < 18) chain.push_back(testing::get_u32(file_bytes, layout.fat_entry_offset(chain.back())));

    // The last link is pointed at the first, the tenth and the last sector in turn. The declared
    // size is used up after 18 sectors, so a read has no need of that link; a reader that checked
    // the chain to its end would wrongly refuse the stream.
    for (const std::uint32_t next : {first, chain[9], chain.back()}) {
        Bytes looped = file_bytes;
        put_u32(looped, layout.fat_entry_offset(chain.back()), next);
        const auto opened = CompoundFile::open(looped);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened.value().read_stream("/large").value(), large) << next;
        // One byte more needs a sector that the chain has already passed.
        put_u32(looped, entry_field(layout, "large", testing::entry_size), 18 * 512 + 1);
        EXPECT_FALSE(CompoundFile::open(looped).value().read_stream("/large")) << next;
    }
}

TEST(CompoundFile, ALastSectorCutShortHoldsOnlyWhatItHas) {
    // The end of "large" (9000 bytes: 17 sectors and 296 bytes) moves into a new last sector
    // that the file ends inside.
    const Bytes large = pattern(9000);
    const Bytes file_bytes = MsgFixture().stream("large", large).stream("other", pattern(8000)).build();
    const FixtureLayout layout(file_bytes);
    const std::uint32_t first = testing::get_u32(file_bytes, entry_field(layout, "large", testing::entry_start));
    std::vector<std::uint32_t> chain{first};
    while (chain.size() < 18) chain.push_back(testing::get_u32(file_bytes, layout.fat_entry_offset(chain.back())));
    // The header takes the first 512 bytes and sector 0 follows it. A file of 5120 bytes thus has
    // sectors 0 to 8, and 5120 / 512 - 1 = 9 is the number of the next one.
    const auto last = static_cast<std::uint32_t>(file_bytes.size() / 512 - 1);
    // A table sector of 512 bytes holds 128 links of 4 bytes. The new sector needs a link inside
    // the existing table, as the test adds no table sector.
    ASSERT_LT(last, testing::get_u32(file_bytes, 44) * 128u) << "the table has room for one more sector";

    // Appends the first "kept" bytes of the stream's tail as an unfinished sector, then makes the
    // 17th sector lead there and ends the chain. The old 18th sector, chain[17], stays in the file
    // but is no longer part of the stream.
    const auto cut_short = [&](std::size_t kept) {
        Bytes moved = file_bytes;
        moved.insert(moved.end(), large.begin() + 17 * 512,
                     large.begin() + 17 * 512 + static_cast<std::ptrdiff_t>(kept));
        put_u32(moved, layout.fat_entry_offset(chain[16]), last);
        put_u32(moved, layout.fat_entry_offset(last), 0xFFFFFFFE);
        return moved;
    };
    // All 296 bytes of the tail are there, so the read succeeds although the sector lacks its
    // remaining 216 bytes.
    Bytes whole = cut_short(296);
    ASSERT_TRUE(CompoundFile::open(whole));
    EXPECT_EQ(CompoundFile::open(whole).value().read_stream("/large").value(), large);

    // With one byte fewer the declared 9000 cannot be met. The stream fails as a whole instead of
    // coming back shorter, and the file still opens.
    const Bytes short_by_one = cut_short(295);
    const auto opened = CompoundFile::open(short_by_one);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(opened.value().read_stream("/large"));
    EXPECT_EQ(opened.value().read_stream("/other").value(), pattern(8000));

    // Nothing can follow the short sector in a chain.
    put_u32(whole, layout.fat_entry_offset(last), chain[17]);
    // The chain now holds 17 * 512 + 296 + 512 = 9512 bytes, exactly the size set here. A reader
    // that simply joined what each sector has would succeed with misplaced data, so the refusal
    // must come from the short sector's position.
    put_u32(whole, entry_field(layout, "large", testing::entry_size), 9000 + 512);
    EXPECT_FALSE(CompoundFile::open(whole).value().read_stream("/large"));
}

TEST(CompoundFile, DamagedMiniChainLosesOnlyThatStream) {
    Bytes file_bytes = MsgFixture().stream("a", pattern(200)).stream("b", pattern(300)).build();
    const FixtureLayout layout(file_bytes);
    // For a stream below the cutoff the start field counts mini sectors of 64 bytes, so it indexes
    // the mini table and not the ordinary one. The 200 bytes of "a" need four of them, which makes
    // the read follow the first link.
    const std::uint32_t mini_start = testing::get_u32(file_bytes, entry_field(layout, "a", testing::entry_start));
    const std::uint32_t mini_fat_sector = testing::get_u32(file_bytes, 60);
    // The first mini sector of "a" links to itself.
    put_u32(file_bytes, layout.sector_offset(mini_fat_sector) + 4ull * mini_start, mini_start);
    const auto opened = CompoundFile::open(file_bytes);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_FALSE(opened.value().read_stream("/a"));
    EXPECT_EQ(opened.value().read_stream("/b").value(), pattern(300));
}

TEST(CompoundFile, StreamsSharingOneChainDoNotMultiplyTheFile) {
    // Many small streams whose entries are patched to run through one large stream's chain
    // would otherwise each read that whole chain: a small file giving gigabytes.
    MsgFixture fixture;
    fixture.stream("big", pattern(100'000));
    for (int index = 0; index < 40; ++index) fixture.stream("s" + std::to_string(index), bytes_of("x"));
    Bytes file_bytes = fixture.build();
    const FixtureLayout layout(file_bytes);
    const std::uint32_t start = testing::get_u32(file_bytes, entry_field(layout, "big", testing::entry_start));
    // Both fields have to change. With its old size of one byte a stream would still be looked up
    // in the mini stream, and the new start would be taken for a mini sector number.
    for (int index = 0; index < 40; ++index) {
        const std::string name = "s" + std::to_string(index);
        put_u32(file_bytes, entry_field(layout, name, testing::entry_start), start);
        put_u32(file_bytes, entry_field(layout, name, testing::entry_size), 100'000);
    }
    const auto opened = CompoundFile::open(file_bytes);
    ASSERT_TRUE(opened) << opened.error();
    std::uint64_t handed_out = 0;
    for (int index = 0; index < 40; ++index) {
        // A refused read is allowed here, since 40 full reads would give 4,000,000 bytes. All
        // reads go through the same opened file, so the sum shows whether the limit holds across
        // streams and not just for one.
        if (const auto read = opened.value().read_stream("/s" + std::to_string(index))) {
            EXPECT_EQ(read.value(), pattern(100'000));
            handed_out += read.value().size();
        }
    }
    // Guards against a reader that meets the upper limit by refusing everything.
    EXPECT_GT(handed_out, 0u);
    EXPECT_LE(handed_out, file_bytes.size());
}

TEST(CompoundFile, DeclaredSizeBeyondTheChainFailsWithoutAllocating) {
    Bytes version3 = MsgFixture().stream("s", pattern(5000)).build();
    const FixtureLayout layout3(version3);
    // Version 3 ignores the high half of the size.
    put_u32(version3, entry_field(layout3, "s", testing::entry_size) + 4, 0xFFFFFFFF);
    const auto opened3 = CompoundFile::open(version3);
    ASSERT_TRUE(opened3) << opened3.error();
    EXPECT_EQ(opened3.value().read_stream("/s").value(), pattern(5000));
    // The low half counts in version 3, so the stream now claims almost 4 GiB while its chain
    // still holds about 5000 bytes.
    put_u32(version3, entry_field(layout3, "s", testing::entry_size), 0xFFFFFFF0);
    EXPECT_FALSE(CompoundFile::open(version3).value().read_stream("/s"));

    Bytes version4 = MsgFixture(FileVersion::Version4).stream("s", pattern(5000)).build();
    const FixtureLayout layout4(version4);
    // Version 4 uses all 64 bits: the size becomes 0x7FFFFFFF00001388, whose low half is still
    // 5000. A reader that dropped the high half would return the stream as if nothing were wrong.
    put_u32(version4, entry_field(layout4, "s", testing::entry_size) + 4, 0x7FFFFFFF);
    const auto opened4 = CompoundFile::open(version4);
    ASSERT_TRUE(opened4) << opened4.error();
    EXPECT_FALSE(opened4.value().read_stream("/s"));
}

}  // namespace
}  // namespace msg
