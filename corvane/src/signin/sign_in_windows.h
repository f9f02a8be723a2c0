#pragma once

// What the browser sign-in does to the window "mail". The attempt's thread
// and the commands reach it only through this, so the sign-in can be tested
// without windows.

#include <QString>
#include <QUrl>

namespace signin {

inline const QString mail_window_label = QStringLiteral("mail");

class SignInWindows {
public:
    virtual ~SignInWindows() = default;
    // Loads the address in the window "mail"; nothing when it is not open.
    virtual void navigate_mail_window(const QUrl& url) = 0;
    // Runs a status script in the page of the window "mail"; nothing when it
    // is not open. A page that is still loading gets it once loaded.
    virtual void show_status(const QString& script) = 0;
    // Runs the hand-over script in the document the window "mail" shows and,
    // when the script answers true (it posted its form), brings the window
    // forward. Nothing when the window is not open.
    virtual void hand_over(const QString& script) = 0;
};

// The windows of the running program, reached from any thread through the
// framework's main-thread posting; once the windows or the event loop are
// gone, every request is dropped.
class ProgramWindows final : public SignInWindows {
public:
    void navigate_mail_window(const QUrl& url) override;
    void show_status(const QString& script) override;
    void hand_over(const QString& script) override;
};

}  // namespace signin
