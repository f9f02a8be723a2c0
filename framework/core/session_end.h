#pragma once
// The end of the desktop session as the platform tells it. On X11 the program
// registers with the desktop's session manager (the one $SESSION_MANAGER
// names). At a logout the manager first asks it to save itself for a
// shutdown, then tells it to die, and Qt turns "die" into a quit event sent
// to the application, as it turns any request of the platform to quit
// (QCoreApplication::quit goes through the platform too). Left to Qt, that
// event closes every window outside the quit door: their pages are asked, a
// page with unsent text holds up the logout with its question, and the last
// window's close is taken for a person's quit. The quit event goes through
// the door instead, as the end of a session, which asks nothing.
//
// Saving itself is left as Qt does it: nothing is closed or asked, and the
// manager hears at once that the program saved itself.

#include "framework/core/quit_door.h"

#include <QObject>

class QEvent;

namespace framework {

class QuitOnSessionEnd : public QObject {
public:
    // Main thread, once the Qt application exists; a child of the door, which
    // it reaches. From then on every quit event sent to the application ends
    // the session through the door; one that comes once a quit is decided
    // changes nothing, so the orderly quit after the event loop is not cut
    // short.
    explicit QuitOnSessionEnd(QuitDoor& door);

    QuitOnSessionEnd(const QuitOnSessionEnd&) = delete;
    QuitOnSessionEnd& operator=(const QuitOnSessionEnd&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuitDoor& door_;
};

}  // namespace framework
