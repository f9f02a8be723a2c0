#pragma once
// Launch links: links of the configured schemes that the program is started
// with, or that later launches hand over.

#include <QByteArrayList>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <mutex>
#include <optional>

namespace framework {

class EventHub;

// Name of the event that announces later links; its payload is a JSON array of
// URL texts.
inline constexpr char deep_link_event[] = "deep-link://new-url";

class DeepLinks {
public:
    explicit DeepLinks(QStringList schemes);  // lower-case scheme names, e.g. {"mailto"}

    // The link a command line carries: exactly one argument after the program
    // path whose text parses as an absolute URL of a configured scheme.
    // Otherwise none.
    std::optional<QUrl> link_of(const QByteArrayList& command_line) const;

    // At start-up: records the launch's link as the current one.
    void record_launch(const QByteArrayList& command_line);
    // A later launch: records its link as current and announces it with
    // "deep-link://new-url" ([url text]) to program listeners and pages.
    // Returns whether it carried a link.
    bool handle_later_launch(const QByteArrayList& command_line, EventHub& events);

    // The current link (the launch's, or the last handed-over one); empty when none.
    QList<QUrl> current() const;

private:
    QStringList schemes_;
    mutable std::mutex mutex_;
    QList<QUrl> current_;
};

}  // namespace framework
