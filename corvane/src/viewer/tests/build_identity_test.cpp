#include "viewer/build_identity.h"

#include "testing/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace
