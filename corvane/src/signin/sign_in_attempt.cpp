/*
 * Carries one browser sign-in from a fresh proof to the posted form. run_attempt() makes the proof
 * and the listener, builds the address from both, opens the browser and blocks until the callback,
 * a failure or a cancel. The code that comes back is joined with the proof's verifier in a script
 * for the mail window. The other functions build the addresses and scripts, and quote values
 * through literal().
 */
#include "signin/sign_in_attempt.h"

#include "desktopauth/sign_in_url.h"
#include "framework/core/local_origin.h"
#include "framework/text/json_text.h"
#include "framework/url/url.h"

namespace signin {

namespace {

// A JSON string is also a JavaScript string literal, so quotes, backslashes and line breaks in the
// text stay inside it. It brings its own quotation marks; callers add none.
QString literal(const QString& text) {
    return QString::fromUtf8(framework::json_string(text));
}

QString literal(const std::string& text) {
    return literal(QString::fromStdString(text));
}

void report(SignInWindows& windows, const std::string& message) {
    windows.show_status(status_script(QString::fromStdString(message)));
}

bool is_browser_address(const std::string& address) {
    return address.starts_with("https://") || address.starts_with("http://");
}

}  // namespace

std::optional<QString> tuple_origin(const QUrl& address) {
    const QString scheme = address.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("ws") &&
        scheme != QLatin1String("wss") && scheme != QLatin1String("ftp"))
        return std::nullopt;
    const QString origin = framework::origin_of(address);
    if (origin.isEmpty()) return std::nullopt;
    return origin;
}

std::string sign_in_address(const QUrl& home, std::uint16_t port, const desktopauth::Pkce& proof,
                            const std::optional<QString>& method) {
    const std::string origin = tuple_origin(home).value_or(QStringLiteral("null")).toStdString();
    std::string address = desktopauth::sign_in_url(origin, port, proof);
    // Text other than the known method adds nothing, and the appended part is the constant, not
    // the caller's text.
    if (known_method(method)) address += "&method=" + passkey_method.toStdString();
    return address;
}

QString status_script(const QString& message) {
    return QStringLiteral("window.signInStatus && window.signInStatus(") + literal(message) + QLatin1Char(')');
}

std::optional<QString> hand_over_script(const QUrl& home, const std::string& code, const std::string& verifier) {
    const std::optional<QUrl> action = framework::url::join(home, u"/api/desktop-auth/adopt");
    if (!action) return std::nullopt;
    const QString action_text = framework::url::serialize(*action);
    if (action_text.isEmpty()) return std::nullopt;
    // Without a tuple origin the script compares l.origin with the JavaScript value null, which no
    // origin string equals; the quoted text "null" would match a page with an opaque origin. The
    // three values go into one arg() call, so a percent sign in one is not taken for a
    // placeholder.
    const std::optional<QString> origin = tuple_origin(home);
    // The document judges itself: a page that is still on its way has not
    // replaced it yet, whatever the window's address already says.
    return QStringLiteral(
               "(function(){var l=location;if(!((l.protocol===%1&&l.host===%2&&l.pathname==='/signin.html')"
               "||l.origin===%3))return false;")
               .arg(literal(QString::fromLatin1(framework::local_scheme) + QLatin1Char(':')),
                    literal(QString::fromLatin1(framework::local_host)),
                    origin ? literal(*origin) : QStringLiteral("null")) +
           QStringLiteral("var f=document.createElement('form');f.method='POST';f.action=") + literal(action_text) +
           QStringLiteral(";[['code',") + literal(code) + QStringLiteral("],['verifier',") + literal(verifier) +
           QStringLiteral(
               "]].forEach(function(p){var i=document.createElement('input');i.type='hidden';"
               "i.name=p[0];i.value=p[1];f.appendChild(i);});document.body.appendChild(f);f.submit();"
               "return true;})()");
}

void run_attempt(const AttemptInputs& inputs, AttemptServices& services) {
    // Both are made before either is looked at.
    desktopauth::Result<desktopauth::Pkce> proof = services.make_proof();
    desktopauth::Result<desktopauth::Listener> listener = services.listen();
    if (!proof) {
        // The listener may hold a port although the proof failed, so it is closed before the
        // return.
        if (listener) listener.value().close();
        return report(services.windows, proof.error());
    }
    if (!listener) return report(services.windows, listener.error());

    const std::string address = sign_in_address(inputs.home, listener.value().port(), proof.value(), inputs.method);
    // Only a web address goes to the browser; the port is free again before the
    // user reads why nothing opened.
    if (!is_browser_address(address) || !services.opener.open(address)) {
        listener.value().close();
        return services.windows.show_status(status_script(browser_failure_message));
    }

    const desktopauth::Result<std::string> outcome =
        desktopauth::wait_for_callback(std::move(listener).value(), proof.value().state, *inputs.cancel, services.wait);
    // Tested before the failure check, so an attempt replaced by a newer one puts no message on
    // the page.
    if (desktopauth::is_cancelled(outcome)) return;
    if (!outcome) return report(services.windows, outcome.error());

    if (const std::optional<QString> script = hand_over_script(inputs.home, outcome.value(), proof.value().verifier))
        services.windows.hand_over(*script);
}

}  // namespace signin
