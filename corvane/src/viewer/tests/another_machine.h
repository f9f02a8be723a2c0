#pragma once
// An ELF file of this machine made into one of another: its header's machine
// set to AArch64, or to x86-64 on an AArch64 machine.

#include <elf.h>

#include <cstddef>
#include <cstring>
#include <string>

inline std::string for_another_machine(std::string file) {
    Elf64_Half machine = 0;
    std::memcpy(&machine, file.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
    machine = machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
    std::memcpy(file.data() + offsetof(Elf64_Ehdr, e_machine), &machine, sizeof machine);
    return file;
}
