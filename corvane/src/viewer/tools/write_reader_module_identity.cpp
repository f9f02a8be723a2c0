// Build tool: reads the build identity of the readers' module that the build
// has just linked and writes a C++ source that defines
// viewer::reader_module_build_identity as it.
//
//   write_reader_module_identity <module> <output.cpp>

#include "viewer/build_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: write_reader_module_identity <module> <output.cpp>\n");
        return 2;
    }
    const int descriptor = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const viewer::BuildIdentity identity = viewer::build_identity(descriptor);
    ::close(descriptor);
    if (!identity) {
        std::fprintf(stderr, "%s %s\n", argv[1], identity.error().c_str());
        return 1;
    }
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << "// Written by write_reader_module_identity from the module this build linked.\n"
              "#include \"viewer/reader_module_identity.h\"\n\n"
              "namespace viewer {\n\n"
              "const char reader_module_build_identity[] = \""
           << *identity << "\";\n\n}  // namespace viewer\n";
    output.close();
    if (!output) {
        std::fprintf(stderr, "%s could not be written\n", argv[2]);
        return 1;
    }
    return 0;
}
