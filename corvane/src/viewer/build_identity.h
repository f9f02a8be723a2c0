#pragma once
// The build identity of a shared object of this machine (a position-independent
// program is one too): the GNU build ID that the linker writes into it, a hash
// of everything it linked. Another build of the same file, of other sources or
// with another layout of a shared type, has another identity; stripping the
// file keeps it.

#include "common/result.h"

#include <string>

namespace viewer {

using BuildIdentity = common::Result<std::string, std::string>;

// The build ID, in lower-case hexadecimal, of the ELF file open at the
// descriptor, read where it stands without moving the descriptor's offset; or
// what stands in its way ("is not an ELF file of this machine" for another
// class, byte order or machine, "is not a shared object", "has no build
// identity", "could not be read: ...", ...), to follow the file's name.
BuildIdentity build_identity(int descriptor);

}  // namespace viewer
