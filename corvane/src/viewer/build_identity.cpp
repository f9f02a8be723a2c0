#include "viewer/build_identity.h"

#include <elf.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace viewer {

namespace {

// Far beyond what a linker writes; a file that claims more is not read further.
constexpr unsigned max_program_headers = 256;
constexpr std::uint64_t max_note_bytes = 64 * 1024;

BuildIdentity fail(std::string reason) {
    return common::Failure<std::string>{std::move(reason)};
}

enum class Read { Whole, CutShort, Failed };

// Reads exactly `size` bytes at `offset`; on Failed, errno says why.
Read read_at(int descriptor, void* into, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t read = ::pread(descriptor, bytes, size, static_cast<off_t>(offset));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return Read::Failed;
        if (read == 0) return Read::CutShort;
        bytes += read;
        size -= static_cast<std::size_t>(read);
        offset += static_cast<std::uint64_t>(read);
    }
    return Read::Whole;
}

BuildIdentity read_failure(Read read) {
    if (read == Read::Failed) return fail(std::string("could not be read: ") + std::strerror(errno));
    return fail("is cut short");
}

std::uint64_t padded(std::uint64_t size, std::uint64_t alignment) {
    return (size + alignment - 1) / alignment * alignment;
}

std::string hexadecimal(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t index = 0; index < size; ++index) {
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0x0F];
    }
    return text;
}

// The alignment of the notes in a segment, as the ELF format allows it: 4 or
// 8, a smaller one read as 4; 0 for any other, whose notes are not read.
std::uint64_t note_alignment(std::uint64_t segment_alignment) {
    if (segment_alignment <= 4) return 4;
    return segment_alignment == 8 ? 8 : 0;
}

// The GNU build ID among the notes of one note segment, each laid out for the
// segment's alignment from its start: the name right after the header, the
// description at the next multiple of the alignment after the name, the next
// note at the next multiple after the description. Empty when it holds none,
// or when a note before it runs past the segment's end.
std::string build_id_among(const std::vector<unsigned char>& notes, std::uint64_t alignment) {
    std::uint64_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes.data() + at, sizeof note);
        const std::uint64_t name_at = at + sizeof note;
        const std::uint64_t description_at = padded(name_at + note.n_namesz, alignment);
        const std::uint64_t description_end = description_at + note.n_descsz;
        if (description_end > notes.size()) return {};
        if (note.n_type == NT_GNU_BUILD_ID && note.n_descsz > 0 && note.n_namesz == sizeof ELF_NOTE_GNU &&
            std::memcmp(notes.data() + name_at, ELF_NOTE_GNU, sizeof ELF_NOTE_GNU) == 0) {
            return hexadecimal(notes.data() + description_at, note.n_descsz);
        }
        at = padded(description_end, alignment);
    }
    return {};
}

// The ELF header of the file this code is linked into, which the linker puts
// at the start of the file's first loaded segment: its machine is the
// program's own.
extern "C" const Elf64_Ehdr __ehdr_start __attribute__((visibility("hidden")));

bool is_of_this_machine(const Elf64_Ehdr& header) {
    const bool little_endian = std::endian::native == std::endian::little;
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
           header.e_ident[EI_DATA] == (little_endian ? ELFDATA2LSB : ELFDATA2MSB) &&
           header.e_machine == __ehdr_start.e_machine && header.e_phentsize == sizeof(Elf64_Phdr);
}

}  // namespace

BuildIdentity build_identity(int descriptor) {
    Elf64_Ehdr header;
    const Read header_read = read_at(descriptor, &header, sizeof header, 0);
    if (header_read == Read::Failed) return read_failure(header_read);
    if (header_read == Read::CutShort || !is_of_this_machine(header)) return fail("is not an ELF file of this machine");
    // Only a shared object is loaded; a position-independent program is one too.
    if (header.e_type != ET_DYN) return fail("is not a shared object");
    if (header.e_phnum == 0 || header.e_phnum > max_program_headers) return fail("has no build identity");
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    const Read segments_read =
        read_at(descriptor, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff);
    if (segments_read != Read::Whole) return read_failure(segments_read);
    for (const Elf64_Phdr& segment : segments) {
        const std::uint64_t alignment = note_alignment(segment.p_align);
        if (segment.p_type != PT_NOTE || segment.p_filesz > max_note_bytes || alignment == 0) continue;
        std::vector<unsigned char> notes(segment.p_filesz);
        const Read notes_read = read_at(descriptor, notes.data(), notes.size(), segment.p_offset);
        if (notes_read != Read::Whole) return read_failure(notes_read);
        std::string identity = build_id_among(notes, alignment);
        if (!identity.empty()) return identity;
    }
    return fail("has no build identity");
}

}  // namespace viewer
