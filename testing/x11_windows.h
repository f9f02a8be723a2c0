#pragma once

// Acting on the windows of another process on the X11 display, as a person
// would: asking one to close as its close button does, or pressing a key with
// Control held while it has the keyboard.

#include <QString>

// Asks the window whose title begins with `title` (the desktop adds the
// program's name) to close: the WM_DELETE_WINDOW message of the X11 protocol.
// False when there is no such window or the display cannot be reached.
bool close_window_titled(const QString& title);

// Presses and releases Control with the key of the character `key` (a lower
// case letter) in the window whose title begins with `title`, as the keyboard
// would send it there. False as above.
bool press_control_key_in_window_titled(const QString& title, char key);
