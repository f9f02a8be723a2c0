#pragma once

// Acting on the windows of another process on the X11 display, as a person
// would: asking one to close as its close button does, or giving it the
// keyboard and pressing a key. Windows are found by their process and the
// beginning of their title, so that programs of tests that share the display
// leave each other alone.

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Whether the process has a shown window whose title begins with `title`.
bool window_titled_is_shown(qint64 process_id, const QString& title);

// Asks the shown window of the process whose title begins with `title` (the
// desktop adds the program's name) to close: the WM_DELETE_WINDOW message of
// the X11 protocol. False when there is no such window or the display cannot
// be reached.
bool close_window_titled(qint64 process_id, const QString& title);

// Resizes that window to the size, as a person dragging its edge does (there
// is no window manager on the test's display to stand between). False as
// above.
bool resize_window_titled(qint64 process_id, const QString& title, int width, int height);

// Keys held while another is pressed.
enum class HeldKeys { None, Control };

// Gives that window the keyboard and presses and releases the key of an X11
// key symbol in it (a Latin-1 character is its own symbol, such as 'q';
// Return is 0xff0d), as the keyboard would send it there. False as above, or
// when no key has the symbol.
bool press_key_in_window_titled(qint64 process_id, const QString& title, std::uint32_t key_symbol,
                                HeldKeys held = HeldKeys::None);

// Clicks the left mouse button at a point of that window (in its own
// coordinates, menu bar included), as the mouse would send it there. False as
// above.
bool click_in_window_titled(qint64 process_id, const QString& title, int x, int y);

inline constexpr std::uint32_t return_key = 0xff0d;
inline constexpr std::uint32_t escape_key = 0xff1b;
inline constexpr std::uint32_t f2_key = 0xffbf;
