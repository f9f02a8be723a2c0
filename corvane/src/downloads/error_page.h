#pragma once

// Downloads that are only the mail service's error page, saved in place of
// the file.

#include <filesystem>
#include <string_view>

namespace downloads {

inline constexpr std::string_view error_page_marker = R"(<meta name="zorvik-error" content="1">)";
inline constexpr std::size_t error_page_window = 1024;

// True when one read of up to the first 1,024 bytes holds the marker whole,
// byte for byte. A file that cannot be opened or read is no error page.
bool is_error_page_download(const std::filesystem::path& path);

}  // namespace downloads
