#pragma once

// The sign-in commands: sign_in_in_browser and sign_in_again start a browser
// sign-in attempt on a thread of its own (cancelling the one before), and
// sign_in_here gives up on the waiting attempt and goes back to the mail
// server's sign-in page. None waits for an attempt.

#include "framework/core/command.h"
#include "signin/sign_in_attempt.h"
#include "signin/sign_in_state.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace framework {
struct CommandCall;
}  // namespace framework

namespace signin {

// Starts the body on a new thread that nobody joins; throws
// std::system_error when the system refuses the thread.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

class SignInCommands {
public:
    SignInCommands(std::shared_ptr<SignIn> state, QUrl home, std::shared_ptr<AttemptServices> services,
                   ThreadStarter start_thread = start_detached_thread);

    // Shows the waiting page in the window "mail", then starts an attempt.
    void sign_in_in_browser(const std::optional<QString>& method);
    // Starts an attempt with the method of the last one; the page stays.
    void sign_in_again();
    // Cancels the waiting attempt and loads the mail server's "/login".
    void sign_in_here();
    // Records the method, swaps in a new cancel flag (setting the old one) and
    // starts the attempt. A thread that cannot be started ends the program
    // with "failed to spawn thread: " and the system's reason.
    void browser_sign_in(const std::optional<QString>& method);

private:
    std::shared_ptr<SignIn> state_;
    QUrl home_;
    std::shared_ptr<AttemptServices> services_;
    ThreadStarter start_thread_;
};

using CommandInstaller = std::function<void(const QString& name, framework::CommandBody body)>;

// Hands the bodies of sign_in_in_browser, sign_in_again and sign_in_here to
// `install`, working on the program's windows and the SignIn record, with the
// desktop's browser.
void install_sign_in_commands(std::shared_ptr<SignIn> state, const QUrl& home, const CommandInstaller& install);

// The bodies over the given commands (for the installer above and tests).
void install_sign_in_commands(const std::shared_ptr<SignInCommands>& commands, const CommandInstaller& install);

// When the event loop ends, the waiting attempt is cancelled, so none
// outlives the program by its wait.
void cancel_at_quit(std::shared_ptr<SignIn> state);

}  // namespace signin
