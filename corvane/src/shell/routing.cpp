/*
 * Turns launch arguments and link payloads into calls on the Operations object passed in, keeping
 * no state of its own between calls. Mailto links from a second launch or a deep link end in
 * route_mailto, while the first launch only leaves its link pending for the mailbox window. Files
 * and pending link text are stored before the window that uses them is opened.
 */
#include "shell/routing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

#include "attach/held.h"
#include "framework/url/url.h"
#include "framework/text/json_text.h"

namespace shell {

namespace {

const QString main_label = QStringLiteral("mail");

QString url_text(const QUrl& url) {
    return framework::url::serialize(url);
}

}  // namespace

void route_mailto(Operations& app, const QList<QUrl>& urls, const QString& activation_token) {
    QList<QUrl> mailtos;
    for (const QUrl& url : urls) {
        if (url.scheme() == u"mailto") mailtos.append(url);
    }
    if (mailtos.isEmpty()) return;
    if (app.has_window(main_label)) {
        for (const QUrl& url : mailtos) app.emit_to(main_label, mailto_event, framework::json_string(url_text(url)));
    } else {
        // Must come before the window is built, since building takes this text into its address.
        // With links A, B and C and no window, A goes here and B and C follow as events.
        app.set_pending_mailto(url_text(mailtos.first()));
        app.open_mailbox_window(activation_token);
        for (qsizetype index = 1; index < mailtos.size(); ++index) {
            app.emit_to(main_label, mailto_event, framework::json_string(url_text(mailtos[index])));
        }
    }
    app.focus_window(main_label, activation_token);
}

void on_second_instance(Operations& app, const framework::SecondLaunch& launch, LinkRouted link) {
    const QByteArrayList arguments = launch.arguments.mid(1);
    const LaunchFiles files = launch_files(arguments, launch.working_directory.toStdString());

    if (!files.attach_files.empty()) {
        // Held before the event goes out, so a page that reacts at once finds the files.
        attach::hold_files(app.held(), files.attach_files);
        app.open_mailbox_window(launch.activation_token);
        app.emit_to_all(attach_event, "null");
    }
    if (!files.email_files.empty()) {
        app.open_email_viewer(files.email_files);
        return;
    }
    if (!files.attach_files.empty()) return;

    if (link == LinkRouted::Already) {
        // Routed once already by on_deep_link, which had no activation token:
        // bring the window forward with this launch's token.
        app.focus_window(main_label, launch.activation_token);
        return;
    }
    QList<QUrl> urls;
    for (const QByteArray& argument : arguments) {
        if (const auto url = framework::url::parse(argument_text(argument))) urls.append(*url);
    }
    const bool any_mailto =
        std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.scheme() == u"mailto"; });
    // route_mailto does nothing without a mailto link, so a launch without one needs its own call
    // to show the mailbox.
    if (!any_mailto) {
        app.open_mailbox_window(launch.activation_token);
        return;
    }
    route_mailto(app, urls, launch.activation_token);
}

void on_deep_link(Operations& app, const QByteArray& payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return;
    // Collected in full before routing, so a valid mailto link followed by the number 5 delivers
    // nothing.
    QList<QUrl> urls;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString()) return;
        const auto url = framework::url::parse(value.toString());
        if (!url) return;
        urls.append(*url);
    }
    route_mailto(app, urls, {});
}

void open_launch_windows(Operations& app, const LaunchFiles& launch, const QList<QUrl>& launch_links) {
    for (const QUrl& link : launch_links) {
        if (link.scheme() == u"mailto") {
            app.offer_pending_mailto(url_text(link));
            break;
        }
    }

    const LaunchFiles linked = link_files(launch_links);
    std::vector<std::filesystem::path> email_files = launch.email_files;
    email_files.insert(email_files.end(), linked.email_files.begin(), linked.email_files.end());
    std::vector<std::filesystem::path> attach_files = launch.attach_files;
    attach_files.insert(attach_files.end(), linked.attach_files.begin(), linked.attach_files.end());

    if (!attach_files.empty()) {
        attach::hold_files(app.held(), attach_files);
        app.open_mailbox_window({});
    }
    // The viewer is tried only when there are e-mail files; if none opens, the mailbox appears
    // instead, so the launch still gets a window. With attachments alone this is a second call,
    // which brings the mailbox forward.
    if (email_files.empty() || !app.open_email_viewer(email_files)) {
        app.open_mailbox_window({});
    }
}

}  // namespace shell
