/*
 * Runs a table of candidate paths through open_reader_module() and load_reader_module(), and
 * checks the verdict, the exact error text and whether an entry came back. Opening settles on one
 * file and holds it by descriptor; loading takes that held file and the program's build identity,
 * and accepts the module only when the identities agree. The candidates are modules whose paths
 * come from ZORVIK_ macros, together with unusable files written into the fixture's folder.
 */
#include "viewer/reader_module.h"

#include "viewer/build_identity.h"
#include "viewer/tests/another_machine.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using viewer::ReaderModuleLoad;

// Returns an empty string both when the file cannot be opened and when it has no identity, so a
// caller that depends on a real one must check the result.
std::string identity_of(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return {};
    const viewer::BuildIdentity identity = viewer::build_identity(descriptor);
    ::close(descriptor);
    return identity ? *identity : std::string();
}

class ReaderModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder, which TearDown() removes whole.
        folder_ = fs::temp_directory_path() / ("reader-module-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path folder_;
};

// Only a module of another build is mended by a restart; every other fault
// is told apart from it, with its reason after the module's path.
TEST_F(ReaderModule, TellsAnotherBuildFromEveryOtherFault) {
    const std::string this_build = identity_of(ZORVIK_READER_MODULE);
    // Stops the test when the identity could not be read, since the table below builds its
    // expectations on it.
    ASSERT_EQ(this_build.size(), 40u);
    write_file(folder_ / "text.so", "#!/bin/sh\necho not a module\n");
    // A folder can be opened for reading, but reading from it fails with EISDIR, so this candidate
    // gets past the opening and fails one step later.
    fs::create_directories(folder_ / "folder.so");
    // Another build's module for another machine: a restart cannot mend it.
    const fs::path of_another_machine = folder_ / "of-another-machine.so";
    // This file has two faults, a foreign machine and a foreign identity. The row that uses it
    // checks that the machine is the one reported.
    write_file(of_another_machine, for_another_machine(read_file(ZORVIK_READERS_OF_ANOTHER_BUILD)));
    // Nothing is created at this path. A missing candidate is passed over when another follows:
    // with this one first and the real module second, the second is loaded.
    const fs::path missing = folder_ / "missing.so";
    // A path below a regular file fails with ENOTDIR, not ENOENT. Unlike a missing file, this ends
    // the search: the usable module listed after it is not tried.
    const fs::path under_a_file = folder_ / "text.so" / "module.so";

    const struct {
        const char* name;
        // The order matters, as the first candidate that exists is used. With an empty list there
        // is no path to report, so the error gives the library's bare file name.
        std::vector<fs::path> candidates;
        std::string identity;  // the program's
        ReaderModuleLoad load;
        std::string error;
    } modules[] = {
        {"this build's", {ZORVIK_READER_MODULE}, this_build, ReaderModuleLoad::Loaded, ""},
        {"the first there", {missing, ZORVIK_READER_MODULE}, this_build, ReaderModuleLoad::Loaded, ""},
        {"of another build",
         {ZORVIK_READERS_OF_ANOTHER_BUILD},
         this_build,
         ReaderModuleLoad::OfAnotherBuild,
         std::string(ZORVIK_READERS_OF_ANOTHER_BUILD) + " is of another build (build identity " +
             identity_of(ZORVIK_READERS_OF_ANOTHER_BUILD) + ", this program's is " + this_build + ")"},
        {"of another build for another machine",
         {of_another_machine},
         this_build,
         ReaderModuleLoad::Unusable,
         of_another_machine.string() + " is not an ELF file of this machine"},
        {"missing", {missing}, this_build, ReaderModuleLoad::Unusable, missing.string() + " is missing"},
        {"none to look at", {}, this_build, ReaderModuleLoad::Unusable, "libzorvik-mail-readers.so is missing"},
        {"not to be opened",
         {under_a_file, ZORVIK_READER_MODULE},
         this_build,
         ReaderModuleLoad::Unusable,
         under_a_file.string() + " could not be opened: Not a directory"},
        {"unreadable",
         {folder_ / "folder.so"},
         this_build,
         ReaderModuleLoad::Unusable,
         (folder_ / "folder.so").string() + " could not be read: Is a directory"},
        {"not a module",
         {folder_ / "text.so"},
         this_build,
         ReaderModuleLoad::Unusable,
         (folder_ / "text.so").string() + " is not an ELF file of this machine"},
        {"without build identity",
         {ZORVIK_READERS_WITHOUT_BUILD_ID},
         this_build,
         ReaderModuleLoad::Unusable,
         std::string(ZORVIK_READERS_WITHOUT_BUILD_ID) + " has no build identity"},
        // The two below are what a program of their build would find.
        {"a library it needs missing",
         {ZORVIK_READERS_NEEDING_ABSENT_LIBRARY},
         identity_of(ZORVIK_READERS_NEEDING_ABSENT_LIBRARY),
         ReaderModuleLoad::Unusable,
         std::string(ZORVIK_READERS_NEEDING_ABSENT_LIBRARY) +
             " could not be loaded: libzorvik-mail-absent-library.so: cannot open shared object file: No such file "
             "or directory"},
        {"without entry",
         {ZORVIK_READERS_WITHOUT_ENTRY},
         identity_of(ZORVIK_READERS_WITHOUT_ENTRY),
         ReaderModuleLoad::Unusable,
         std::string(ZORVIK_READERS_WITHOUT_ENTRY) + " has no message reader"},
    };
    // Held to the end, as the program holds its module: the loader knows a
    // module by the name it was loaded under, and a descriptor's number used
    // again would name the module loaded before.
    std::vector<int> held_descriptors;
    for (const auto& module : modules) {
        SCOPED_TRACE(module.name);
        const viewer::HeldReaderModule held = viewer::open_reader_module(module.candidates);
        // A negative descriptor means there is no open file to hold or to close later.
        if (held.descriptor >= 0) held_descriptors.push_back(held.descriptor);
        // The identity passed here stands for the running program's. The last two rows pass the
        // module's own, which gets them past the comparison so that the absent library and the
        // absent entry can show.
        const viewer::LoadedReaderModule loaded = viewer::load_reader_module(held, module.identity);
        EXPECT_EQ(loaded.load, module.load);
        EXPECT_EQ(loaded.error, module.error);
        // An entry must come back with Loaded and be null with the other verdicts, so a caller
        // cannot use a module that was refused.
        EXPECT_EQ(loaded.entry != nullptr, module.load == ReaderModuleLoad::Loaded);
    }
    for (const int descriptor : held_descriptors) ::close(descriptor);
}

}  // namespace
