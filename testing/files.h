#pragma once

// Whole files for tests: read as they stand, and written with their folders
// made first.

#include <filesystem>
#include <string>

// A whole file's bytes (empty when it cannot be read).
std::string read_file(const std::filesystem::path& path);
// Writes the file whole, making its folders first.
void write_file(const std::filesystem::path& path, const std::string& content);
