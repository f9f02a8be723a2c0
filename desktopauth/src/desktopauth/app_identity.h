#pragma once

// How the sign-in library names the program.

#include <string_view>

namespace desktopauth {

// The value of the `app` parameter of the sign-in address.
inline constexpr std::string_view APP_ID = "mail";

// The program's name as this library writes it in pages and messages.
inline constexpr std::string_view APP_NAME = "Zorvik Mail";

}  // namespace desktopauth
