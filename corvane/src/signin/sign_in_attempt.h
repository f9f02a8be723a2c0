#pragma once

// One browser sign-in attempt, run on a thread of its own: the proof, the
// loopback listener, the browser, the wait for its callback, and the hand-over
// of the code and the verifier to the mail server in the window "mail".

#include "signin/browser_opener.h"
#include "signin/sign_in_state.h"
#include "signin/sign_in_windows.h"

#include "desktopauth/callback_server.h"
#include "desktopauth/listener.h"
#include "desktopauth/pkce.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace signin {

inline const QString browser_failure_message =
    QStringLiteral("Your browser did not open. Go back and sign in with your email, or open the browser again.");

// What an attempt is given when it starts; the thread owns it.
struct AttemptInputs {
    QUrl home;                      // a copy of the mail server's address
    CancelFlag cancel;              // the attempt's flag, shared with SignIn
    std::optional<QString> method;  // "passkey" or nothing
};

// What an attempt works with. The defaults are the program's; tests put
// their own opener, windows and failing sources in.
struct AttemptServices {
    BrowserOpener& opener;
    SignInWindows& windows;
    std::function<desktopauth::Result<desktopauth::Pkce>()> make_proof = [] { return desktopauth::Pkce::create(); };
    std::function<desktopauth::Result<desktopauth::Listener>()> listen = &desktopauth::listen_for_browser;
    desktopauth::WaitSettings wait;
};

// The origin of the address as the URL Standard serialises it ("https://host",
// a port only when not the scheme's default); nothing for an opaque origin
// (every scheme but http, https, ws, wss and ftp, or no host).
std::optional<QString> tuple_origin(const QUrl& address);

// The address the browser opens: the mail server's origin ("null" when
// opaque), "/auth/desktop" and the query app, port, state, challenge, and
// "&method=passkey" for a passkey attempt.
std::string sign_in_address(const QUrl& home, std::uint16_t port, const desktopauth::Pkce& proof,
                            const std::optional<QString>& method);

// Calls the waiting page's window.signInStatus with the message, on a page
// that has it; does nothing on any other page.
QString status_script(const QString& message);

// The script that posts the code and the verifier to the mail server's
// "/api/desktop-auth/adopt" in a hidden form and answers true, or answers
// false without building anything when the document running it is neither
// the program's waiting page nor a page of the mail server's origin. Nothing
// when the adopt address cannot be made from `home`.
std::optional<QString> hand_over_script(const QUrl& home, const std::string& code, const std::string& verifier);

// The attempt, from the proof to the hand-over. Reports a failure once, on the
// waiting page; a cancelled wait ends without a word.
void run_attempt(const AttemptInputs& inputs, AttemptServices& services);

}  // namespace signin
