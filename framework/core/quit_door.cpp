#include "framework/core/quit_door.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <utility>

namespace framework {

QuitDoor::QuitDoor(QObject* parent) : QObject(parent) {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui == nullptr) return;
    // Qt's own quit would close every window, and a window that asks its page
    // first refuses the close and with it the whole quit. The last window's
    // close comes here instead, as any other quit a person asks for.
    quit_on_last_window_before_ = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(gui, &QGuiApplication::lastWindowClosed, this, [this] { quit(QuitKind::person_asked); });
}

QuitDoor::~QuitDoor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
        QGuiApplication::setQuitOnLastWindowClosed(quit_on_last_window_before_);
}

void QuitDoor::set_asking(Asking asking) {
    asking_ = std::move(asking);
}

void QuitDoor::quit(QuitKind kind, std::function<void(QuitOutcome)> done) {
    if (ended_by_) {
        if (done) done(QuitOutcome::quitting);
        return;
    }
    if (kind == QuitKind::end_of_session) {
        if (done) waiting_.push_back(std::move(done));
        decide(kind);
        return;
    }
    if (done) waiting_.push_back(std::move(done));
    if (asking_under_way_) return;
    if (!asking_) {
        decide(kind);
        return;
    }
    asking_under_way_ = true;
    asking_([door = QPointer<QuitDoor>(this)](CloseAnswer answer) {
        if (door) door->asked(answer);
    });
}

void QuitDoor::asked(CloseAnswer answer) {
    asking_under_way_ = false;
    // The end of the session came first and decided already.
    if (ended_by_) return;
    if (answer == CloseAnswer::Close) {
        decide(QuitKind::person_asked);
        return;
    }
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& done : waiting) done(QuitOutcome::kept_running);
}

void QuitDoor::decide(QuitKind kind) {
    ended_by_ = kind;
    emit quit_decided(kind);
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& done : waiting) done(QuitOutcome::quitting);
    // The loop ends as it is: nothing more is asked, and no window is closed
    // (QCoreApplication::quit would go through the platform and come back as
    // a quit event, which the door takes as the end of a session).
    QCoreApplication::exit(0);
}

}  // namespace framework
