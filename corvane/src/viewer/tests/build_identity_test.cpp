#include "viewer/build_identity.h"

#include "viewer/tests/another_machine.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

viewer::BuildIdentity identity_of(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return common::Failure<std::string>{"could not be opened"};
    viewer::BuildIdentity identity = viewer::build_identity(descriptor);
    ::close(descriptor);
    return identity;
}

// The build ID as binutils' readelf reads it.
std::string readelf_build_id(const fs::path& path) {
    const std::string command = std::string(ZORVIK_READELF) + " -n '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> output(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, output.get())) > 0;) text.append(buffer, read);
    const std::string label = "Build ID: ";
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return {};
    return text.substr(at + label.size(), text.find('\n', at) - at - label.size());
}

class BuildIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("build-identity-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// The identity is the linker's build ID, the same that binutils read; another
// build has another one, and stripping keeps it.
TEST_F(BuildIdentity, IsTheBuildIdTheLinkerWrote) {
    const auto module = identity_of(ZORVIK_READER_MODULE);
    ASSERT_TRUE(module) << module.error();
    EXPECT_EQ(*module, readelf_build_id(ZORVIK_READER_MODULE));
    EXPECT_EQ(module->size(), 40u);

    const auto another = identity_of(ZORVIK_READERS_OF_ANOTHER_BUILD);
    ASSERT_TRUE(another) << another.error();
    EXPECT_EQ(*another, readelf_build_id(ZORVIK_READERS_OF_ANOTHER_BUILD));
    EXPECT_NE(*another, *module);

    const fs::path stripped = folder_ / "stripped.so";
    fs::copy_file(ZORVIK_READER_MODULE, stripped);
    ASSERT_EQ(std::system((std::string(ZORVIK_STRIP) + " --strip-all '" + stripped.string() + "'").c_str()), 0);
    const auto after_strip = identity_of(stripped);
    ASSERT_TRUE(after_strip) << after_strip.error();
    EXPECT_EQ(*after_strip, *module);
}

// The file with one 16-bit field of its ELF header set to that value.
std::string with_header_field(std::string file, std::size_t offset, Elf64_Half value) {
    std::memcpy(file.data() + offset, &value, sizeof value);
    return file;
}

// The machine this program and its modules are built for.
Elf64_Half this_machine() {
    Elf64_Half machine = 0;
    std::memcpy(&machine, read_file(ZORVIK_READER_MODULE).data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    return machine;
}

TEST_F(BuildIdentity, SaysWhatStandsInTheWay) {
    const std::string module = read_file(ZORVIK_READER_MODULE);
    ASSERT_GT(module.size(), 64u);
    const struct {
        const char* name;
        std::string bytes;
        const char* error;
    } files[] = {
        {"empty", "", "is not an ELF file of this machine"},
        {"text", "#!/bin/sh\necho not a module\n", "is not an ELF file of this machine"},
        {"32-bit", module.substr(0, 4) + '\x01' + module.substr(5), "is not an ELF file of this machine"},
        {"another machine's", for_another_machine(module), "is not an ELF file of this machine"},
        {"a program linked at a fixed address", with_header_field(module, offsetof(Elf64_Ehdr, e_type), ET_EXEC),
         "is not a shared object"},
        {"header only", module.substr(0, 64), "is cut short"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        write_file(folder_ / file.name, file.bytes);
        const auto identity = identity_of(folder_ / file.name);
        ASSERT_FALSE(identity);
        EXPECT_EQ(identity.error(), file.error);
    }
}

// One note of a note segment.
struct Note {
    std::uint32_t type;
    std::string name;  // with its terminating NUL, as namesz counts it
    std::string description;
    // For a note cut short: the description size its header claims, beyond
    // the bytes the segment holds.
    std::uint32_t claimed_description_size = 0;
};

struct NoteSegment {
    std::uint64_t alignment;
    std::vector<Note> notes;
};

std::string padded_to(std::string bytes, std::size_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
    return bytes;
}

// The notes as a linker lays them out in a segment of that alignment: the
// name after the 12-byte header, the description and the next note each at
// the next multiple of the alignment.
std::string note_bytes(const NoteSegment& segment) {
    const std::size_t alignment = segment.alignment == 8 ? 8 : 4;
    std::string bytes;
    for (const Note& note : segment.notes) {
        Elf64_Nhdr header{};
        header.n_namesz = static_cast<Elf64_Word>(note.name.size());
        header.n_descsz = note.claimed_description_size != 0 ? note.claimed_description_size
                                                             : static_cast<Elf64_Word>(note.description.size());
        header.n_type = note.type;
        std::string one(reinterpret_cast<const char*>(&header), sizeof header);
        one = padded_to(one + note.name, alignment) + note.description;
        bytes += note.claimed_description_size != 0 ? one : padded_to(one, alignment);
    }
    return bytes;
}

// A 64-bit shared object of this machine with those note segments and
// nothing else: no sections, so that readelf -n reads the segments.
std::string elf_with_notes(const std::vector<NoteSegment>& segments) {
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = this_machine();
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = static_cast<Elf64_Half>(segments.size());

    std::string contents;
    std::vector<Elf64_Phdr> program_headers;
    std::uint64_t offset = sizeof header + segments.size() * sizeof(Elf64_Phdr);
    for (const NoteSegment& segment : segments) {
        const std::string notes = padded_to(note_bytes(segment), 8);
        Elf64_Phdr program_header{};
        program_header.p_type = PT_NOTE;
        program_header.p_flags = PF_R;
        program_header.p_offset = program_header.p_vaddr = program_header.p_paddr = offset;
        program_header.p_filesz = program_header.p_memsz = note_bytes(segment).size();
        program_header.p_align = segment.alignment;
        program_headers.push_back(program_header);
        contents += notes;
        offset += notes.size();
    }
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
           std::string(reinterpret_cast<const char*>(program_headers.data()),
                       program_headers.size() * sizeof(Elf64_Phdr)) +
           contents;
}

const std::string gnu("GNU", 4);
const std::string sha1_id("\x01\x23\x45\x67\x89\xab\xcd\xef\xfe\xdc\xba\x98\x76\x54\x32\x10\x0f\x1e\x2d\x3c", 20);
const std::string sha1_hex = "0123456789abcdeffedcba98765432100f1e2d3c";
const Note build_id{NT_GNU_BUILD_ID, gnu, sha1_id};
// The notes a linker puts before the build ID, or in a segment of their own.
const Note property{NT_GNU_PROPERTY_TYPE_0, gnu, std::string(16, '\x02')};
const Note abi_tag{NT_GNU_ABI_TAG, gnu, std::string("\0\0\0\0\3\0\0\0\2\0\0\0\0\0\0\0", 16)};
// A note of another vendor, with sizes that no alignment divides, and of the
// build ID's type.
const Note odd_vendor{NT_GNU_BUILD_ID, std::string("Zorvik", 7), std::string("\x11\x22\x33\x44\x55", 5)};

// Each module is read as binutils' readelf -n reads it: notes laid out for
// their segment's alignment, 4 or 8, with any notes before the build ID, and
// none read past a note cut short.
TEST_F(BuildIdentity, ReadsTheNotesAsTheirSegmentLaysThemOut) {
    const struct {
        const char* name;
        std::vector<NoteSegment> segments;
        std::string identity;  // empty: none
    } modules[] = {
        {"aligned to 4", {{4, {build_id}}}, sha1_hex},
        {"aligned to 8", {{8, {build_id}}}, sha1_hex},
        {"aligned to 8 after notes", {{8, {property, odd_vendor, abi_tag, build_id}}}, sha1_hex},
        {"aligned to 4 after notes", {{4, {odd_vendor, abi_tag, build_id}}}, sha1_hex},
        {"aligned to 8, short odd build ID", {{8, {odd_vendor, {NT_GNU_BUILD_ID, gnu, "\xab\xcd\xef"}}}}, "abcdef"},
        {"in the second segment", {{8, {property}}, {4, {abi_tag, build_id}}}, sha1_hex},
        {"aligned to 8 as linkers write", {{8, {property}}, {8, {build_id}}}, sha1_hex},
        {"alignment under 4 read as 4", {{1, {abi_tag, build_id}}}, sha1_hex},
        {"alignment of neither", {{16, {build_id}}}, ""},
        {"none", {{8, {property, odd_vendor}}}, ""},
        {"build ID cut short", {{8, {property, {NT_GNU_BUILD_ID, gnu, sha1_id.substr(0, 8), 20}}}}, ""},
        {"cut short before it", {{4, {{NT_GNU_ABI_TAG, gnu, "", 4096}, build_id}}}, ""},
        {"cut short in another segment", {{8, {{NT_GNU_ABI_TAG, gnu, "", 4096}}}, {8, {build_id}}}, sha1_hex},
    };
    for (const auto& module : modules) {
        SCOPED_TRACE(module.name);
        const fs::path path = folder_ / module.name;
        write_file(path, elf_with_notes(module.segments));
        EXPECT_EQ(readelf_build_id(path), module.identity);
        const auto identity = identity_of(path);
        EXPECT_EQ(identity ? *identity : identity.error(),
                  module.identity.empty() ? "has no build identity" : module.identity);
    }
}

}  // namespace
