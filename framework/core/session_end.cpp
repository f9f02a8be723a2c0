#include "framework/core/session_end.h"

#include <QCoreApplication>
#include <QEvent>

namespace framework {

QuitOnSessionEnd::QuitOnSessionEnd(QuitDoor& door) : QObject(&door), door_(door) {
    // A filter on the application sees the events of every object: the test
    // of the type comes first.
    QCoreApplication::instance()->installEventFilter(this);
}

bool QuitOnSessionEnd::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Quit || watched != QCoreApplication::instance()) return false;
    // Taken: Qt closes no window, and the platform hears that the program
    // quits.
    event->accept();
    door_.quit(QuitKind::end_of_session);
    return true;
}

}  // namespace framework
