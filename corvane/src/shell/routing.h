#pragma once

// Second launches and mailto: links reaching the running instance, and the
// windows the set-up step opens for the launch's own files.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>

#include "framework/core/single_instance.h"
#include "shell/launch_arguments.h"
#include "shell/operations.h"

namespace shell {

inline const QString attach_event = QStringLiteral("zorvik://attach");
inline const QString mailto_event = QStringLiteral("zorvik://mailto");

// Whether a second launch's only argument was announced as a deep link
// ("deep-link://new-url"), so that on_deep_link has routed it already.
enum class LinkRouted { NotYet, Already };

// Delivers the mailto: URLs among `urls` to the window "mail": as events to an
// open window, or (no window yet) the first as the new window's pending text
// and the rest as events. Then brings "mail" forward. No mailto: URL, no effect.
void route_mailto(Operations& app, const QList<QUrl>& urls, const QString& activation_token);

// A second launch: files to attach are held (relative paths against the second
// launch's own working directory), the mailbox comes forward and pages hear
// "zorvik://attach"; e-mail files open in the viewer; otherwise its mailto:
// link is routed once (not again when it was announced as a deep link), or the
// mailbox is brought forward.
void on_second_instance(Operations& app, const framework::SecondLaunch& launch, LinkRouted link = LinkRouted::NotYet);

// A "deep-link://new-url" payload: a JSON array of absolute URL texts. Routed
// only when the whole payload parses.
void on_deep_link(Operations& app, const QByteArray& payload);

// The window part of the set-up step: the launch's own files and links.
// Stores a launch link's mailto: text when start-up found none, holds the
// files to attach, then opens the viewer or the mailbox as the launch needs.
void open_launch_windows(Operations& app, const LaunchFiles& launch, const QList<QUrl>& launch_links);

}  // namespace shell
