#pragma once

// The stand-in for the user's browser in sign-in tests: the real Chromium,
// headless, in the background, with a profile of its own, reached through the
// real xdg-open as the default handler of http and https addresses in a home
// of the test's own (see home.h). It writes the page it ends on to
// page-<n>.html in the home and its process id to "browsers" there.

#include <QString>

// Writes the script "stand-in-browser" into the home, its desktop entry into
// home/data/applications, and makes it the default handler of http and https
// addresses with xdg-mime; xdg-open then asks xdg-mime, as on a desktop
// without a known environment (the process's XDG_CURRENT_DESKTOP and BROWSER
// are unset). `chromium_arguments` go onto Chromium's command
// line as they stand (shell words). Empty when all of it worked, else what failed.
QString install_stand_in_browser(const QString& home, const QString& chromium_arguments = {});

// Ends every browser the stand-in started, and forgets them.
void end_stand_in_browsers(const QString& home);
