#include "downloads/error_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace downloads {

bool is_error_page_download(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return false;
    std::array<char, error_page_window> buffer{};
    ssize_t count = 0;
    do {
        count = ::read(descriptor, buffer.data(), buffer.size());
    } while (count < 0 && errno == EINTR);
    ::close(descriptor);
    if (count < static_cast<ssize_t>(error_page_marker.size())) return false;
    return std::string_view(buffer.data(), static_cast<std::size_t>(count)).find(error_page_marker) !=
           std::string_view::npos;
}

}  // namespace downloads
