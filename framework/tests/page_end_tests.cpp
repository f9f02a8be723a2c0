// Ending the pages at the end of a session: when the call returns, the
// renderer process of every window's page, shown or hidden, has ended; none of
// their handlers for leaving runs, also once their windows go; and nothing
// takes the ended renderers for a crash (no page loads again).
#include "framework/tests/page_harness.h"
#include "testing/loopback_server.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QWebEnginePage>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Tells the server of every handler for leaving that runs, with the page's
// name (its fragment).
const QByteArray leaving_page = R"HTML(<!doctype html><title>Leaving</title><script>
const tell = what => navigator.sendBeacon("/ran?" + what + "-" + location.hash.slice(1), "");
addEventListener("pagehide", () => tell("pagehide"));
addEventListener("unload", () => tell("unload"));
document.addEventListener("visibilitychange", () => tell("visibilitychange"));
</script><p>Leaving</p>)HTML";

// A process held by a descriptor, which becomes readable once it has ended.
struct HeldProcess {
    explicit HeldProcess(qint64 id)
        : descriptor(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0U))) {}
    ~HeldProcess() {
        if (descriptor >= 0) ::close(descriptor);
    }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    bool ended() const {
        pollfd entry{descriptor, POLLIN, 0};
        return ::poll(&entry, 1, 0) == 1;
    }
    int descriptor;
};

// What one page heard after its renderer was ended.
struct Heard {
    int loads_started = 0;
    std::optional<QWebEnginePage::RenderProcessTerminationStatus> termination;
};

TEST(EndingPages, TheirRenderersEndWithoutRunningTheirHandlers) {
    LoopbackServer server(LoopbackServer::Transport::Plain);
    ASSERT_TRUE(server.listening());
    server.set_page("/leaving.html", leaving_page);
    server.set_page("/ran", "");
    PageHarness& harness = PageHarness::get();

    const QStringList names = {"shown", "also-shown", "hidden"};
    std::vector<std::unique_ptr<HeldProcess>> renderers;
    std::vector<std::shared_ptr<Heard>> heard;
    for (const QString& name : names) {
        framework::WindowOptions options;
        options.label = name;
        options.title = name;
        options.url = QUrl(server.url("/leaving.html#" + name));
        options.visible = name != "hidden";
        framework::WebWindow* window = harness.open(options);
        ASSERT_NE(window, nullptr) << name.toStdString();
        QWebEnginePage* page = window->page();
        ASSERT_GT(page->renderProcessPid(), 0) << name.toStdString();
        renderers.push_back(std::make_unique<HeldProcess>(page->renderProcessPid()));
        ASSERT_GE(renderers.back()->descriptor, 0) << name.toStdString();
        auto hearing = std::make_shared<Heard>();
        heard.push_back(hearing);
        QObject::connect(page, &QWebEnginePage::loadStarted, [hearing] { ++hearing->loads_started; });
        QObject::connect(
            page, &QWebEnginePage::renderProcessTerminated,
            [hearing](QWebEnginePage::RenderProcessTerminationStatus status, int) { hearing->termination = status; });
    }

    harness.app().end_pages_without_unloading();
    for (std::size_t index = 0; index < renderers.size(); ++index)
        EXPECT_TRUE(renderers[index]->ended()) << names[index].toStdString();

    // The engine learns of it on the event loop, as of a renderer it ended itself.
    ASSERT_TRUE(wait_until([&] {
        return std::ranges::all_of(heard, [](const auto& hearing) { return hearing->termination.has_value(); });
    }));
    for (std::size_t index = 0; index < heard.size(); ++index) {
        EXPECT_EQ(heard[index]->termination, QWebEnginePage::KilledTerminationStatus) << names[index].toStdString();
        EXPECT_EQ(heard[index]->loads_started, 0) << names[index].toStdString();
    }
    harness.close_all();

    // A page closed as usual tells of its handlers; those of the ended pages
    // never ran. (The engine may end a closed page's renderer before the
    // beacons of its handlers leave, rarely: the usual close is tried again.)
    bool usual_told = false;
    for (int attempt = 1; attempt <= 3 && !usual_told; ++attempt) {
        const QString usual = QStringLiteral("usual%1").arg(attempt);
        ASSERT_NE(harness.open(usual, QUrl(server.url("/leaving.html#" + usual))), nullptr);
        harness.close_all();
        usual_told = wait_until(
            [&] {
                return std::ranges::any_of(server.requests(), [&](const QString& request) {
                    return request.startsWith("/ran?") && request.endsWith("-" + usual);
                });
            },
            15000);
    }
    ASSERT_TRUE(usual_told) << server.requests().join(", ").toStdString();
    for (const QString& request : server.requests()) {
        if (request.startsWith("/ran?")) {
            EXPECT_TRUE(request.contains("-usual")) << request.toStdString();
        }
    }
}

}  // namespace
