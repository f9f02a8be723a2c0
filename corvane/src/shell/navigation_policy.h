#pragma once

// What a mailbox window lets its web view show. The mail server, the program's
// own pages and a fixed list of sign-in, payment and bot-check hosts stay in the
// window; other addresses go to the desktop through the external-link opener;
// links of the mail server marked "download=1" become page downloads.

#include <QString>
#include <QStringView>
#include <QUrl>
#include <mutex>
#include <optional>
#include <set>

namespace shell {

// Addresses of marked downloads that were refused once and re-issued as a page
// download; their second navigation is let through. Shared by every mailbox
// window.
class Forced {
public:
    // True when the address was recorded; the record is removed.
    bool take(const QString& address);
    void insert(const QString& address);

private:
    std::mutex mutex_;
    std::set<QString> addresses_;
};

// Hosts outside the mail server that stay in the window.
struct HostAllowList {
    QString maker_domain;     // also allows "www." and "api." forms
    QString database_domain;  // its subdomains are allowed; empty allows none

    // Entries 2 to 10 of the allow-list (the mail server's own host is judged by
    // the caller): exact, case-sensitive host comparisons.
    bool allows(QStringView host) const;
};

// The allow-list of this build (maker's domain and hosted database domain from
// the build settings).
HostAllowList build_allow_list();

// Google's accounts host of a country: "accounts.google." followed by "cc",
// "com.cc" or "co.cc", where cc is two lower-case ASCII letters.
bool is_google_accounts_host(QStringView host);

// The framework's local origin, which serves the program's own pages: its own
// scheme, and the host under which it is reached over http.
struct LocalOrigin {
    QString scheme;
    QString http_host;
};

struct NavigationContext {
    QUrl home;  // the mail server's address
    HostAllowList allow_list;
    LocalOrigin local_origin;
};

enum class FrameKind { main_frame, sub_frame };

struct NavigationDecision {
    enum class Kind {
        allow,             // the web view navigates
        open_externally,   // refused; the address goes to open_external_link
        download_in_page,  // refused; `script` re-issues it as a page download
    };
    Kind kind = Kind::allow;
    QString script;
};

// Decides one navigation of a mailbox web view. Sub-frame navigations (a
// payment or bot-check frame inside the mail page) are let through and never
// leave the program; the rules apply to the main frame. Records the first pass
// of a marked download in `forced`.
NavigationDecision navigation_policy(const NavigationContext& context, Forced& forced, const QUrl& target,
                                     FrameKind frame);

// The script that makes the page download `address` through a link with the
// download attribute.
QString page_download_script(const QString& address);

// New-window requests never open a window: an address on another host than the
// mail server's is returned for open_external_link, one on the mail server's
// host does nothing.
std::optional<QUrl> new_window_policy(const QUrl& home, const QUrl& requested);

}  // namespace shell
