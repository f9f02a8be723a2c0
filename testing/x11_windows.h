#pragma once

// Acting on the windows of another process on the X11 display, as a person
// would: asking one to close as its close button does, or pressing a key with
// Control held while it has the keyboard.

#include <QString>

#include <cstdint>

// Asks the window whose title begins with `title` (the desktop adds the
// program's name) to close: the WM_DELETE_WINDOW message of the X11 protocol.
// False when there is no such window or the display cannot be reached.
bool close_window_titled(const QString& title);

// Keys held while another is pressed.
enum class HeldKeys { None, Control };

// Presses and releases the key of an X11 key symbol (a Latin-1 character is
// its own symbol, such as 'q'; Return is 0xff0d) in the window whose title
// begins with `title`, as the keyboard would send it there. False as above,
// or when no key has the symbol.
bool press_key_in_window_titled(const QString& title, std::uint32_t key_symbol, HeldKeys held = HeldKeys::None);

inline constexpr std::uint32_t return_key = 0xff0d;
