// Downloads through a mailbox window, beside the same download in the
// smallest Qt WebEngine program (minimal_download), in the same run; and the
// longest stall of the main thread while an asked 1 GiB download is copied to
// another file system (/dev/shm).
//
// Run under a display, e.g.
//   xvfb-run -a build/bench/downloads/download_bench [MiB for the comparison, default 512]
// (as root also QTWEBENGINE_DISABLE_SANDBOX=1). Goals: the program's time at
// most 1.1 times the minimal program's; the longest stall under 50 ms.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "downloads/settings.h"
#include "framework/core/application.h"
#include "testing/home.h"
#include "testing/page_scripts.h"
#include "startup/program.h"
#include "startup/startup_context.h"
#include "bench/downloads/stream_server.h"

namespace fs = std::filesystem;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Answers the save dialog with a fixed path and notes when it did.
class FixedAnswer : public framework::FileDialogPresenter {
public:
    QString path;
    QElapsedTimer* clock = nullptr;
    qint64 answered_at = -1;
    void ask_save_file(const framework::SaveFileRequest&,
                       std::function<void(framework::FileDialogAnswer)> done) override {
        answered_at = clock->elapsed();
        done(QUrl::fromLocalFile(path));
    }
    void ask_folder(const framework::FolderRequest&, std::function<void(framework::FileDialogAnswer)> done) override {
        done(std::nullopt);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const long long mebibytes = argc > 1 ? std::atoll(argv[1]) : 512;
    QTemporaryDir home;
    use_home_folder(home.path().toUtf8());
    StreamServer server;

    framework::Application::register_schemes();
    QApplication qt(argc, argv);
    startup::StartupContext context = startup::build_startup_context(pages::embedded_asset_table()).value();
    framework::ApplicationSettings settings;
    settings.identity = {QStringLiteral("io.zorvik.mail"), QStringLiteral("Zorvik Mail")};
    settings.assets = context.assets;
    settings.check = context.check;
    framework::Application app(std::move(settings));
    startup::LaunchValues launch;
    launch.home = QUrl(QString::fromStdString(server.origin() + "/"));
    startup::Program mail_program(app, std::move(launch), QStringLiteral("bench"));
    auto presenter = std::make_unique<FixedAnswer>();
    FixedAnswer& answer = *presenter;
    app.set_file_dialog_presenter(std::move(presenter));

    QElapsedTimer clock;
    clock.start();
    qint64 downloaded_at = -1;
    app.events().listen(QStringLiteral("zorvik://downloaded"),
                        [&](const framework::Event&) { downloaded_at = clock.elapsed(); });

    mail_program.mailboxes().open_mailbox_window();
    framework::WebWindow* window = app.window(QStringLiteral("mail"));
    bool loaded = false;
    QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&] { loaded = true; });
    if (!wait_until([&] { return loaded; }, 60000)) {
        std::fprintf(stderr, "the mailbox page did not load\n");
        return 1;
    }

    // The comparison: the same download into the same folder, alternating.
    const fs::path target = fs::path(home.path().toStdString()) / "target";
    fs::create_directories(target);
    if (!downloads::save_settings(app.folders(), target)) return 1;
    const QString url = QString::fromStdString(server.origin() + "/bytes/" + std::to_string(mebibytes << 20));
    std::vector<double> program_times, minimal_times;
    for (int round = 0; round < 3; ++round) {
        downloaded_at = -1;
        const qint64 started = clock.elapsed();
        window->page()->download(QUrl(url), QStringLiteral("bench.bin"));
        if (!wait_until([&] { return downloaded_at >= 0; }, 600000)) return 1;
        program_times.push_back(static_cast<double>(downloaded_at - started));
        fs::remove_all(target);
        fs::create_directories(target);

        QProcess minimal;
        minimal.start(QStringLiteral(MINIMAL_DOWNLOAD), {url, QString::fromStdString(target.string())});
        if (!minimal.waitForFinished(600000) || minimal.exitCode() != 0) {
            std::fprintf(stderr, "minimal_download failed\n");
            return 1;
        }
        minimal_times.push_back(minimal.readAllStandardOutput().trimmed().toDouble());
        fs::remove_all(target);
        fs::create_directories(target);
    }
    const double program = median(program_times), minimal = median(minimal_times);
    std::printf(
        "%lld MiB download, median of 3: mailbox window %.0f ms, minimal Qt WebEngine %.0f ms, ratio %.2f "
        "(goal at most 1.10)\n",
        mebibytes, program, minimal, program / minimal);

    // The stall: an asked 1 GiB download copied from the work folder (on disk)
    // to /dev/shm, timed by a 2 ms timer on the main thread.
    if (!downloads::save_settings(app.folders(), std::nullopt)) return 1;
    QTemporaryDir shm(QStringLiteral("/dev/shm/download-bench-XXXXXX"));
    answer.path = shm.filePath(QStringLiteral("big.bin"));
    answer.clock = &clock;
    std::vector<qint64> ticks;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticks.push_back(clock.elapsed()); });
    ticker.start(2);
    downloaded_at = -1;
    window->page()->download(QUrl(QString::fromStdString(server.origin() + "/bytes/" + std::to_string(1LL << 30))),
                             QStringLiteral("big.bin"));
    if (!wait_until([&] { return downloaded_at >= 0; }, 900000)) return 1;
    ticker.stop();
    qint64 longest = 0;
    for (size_t index = 1; index < ticks.size(); ++index) {
        if (ticks[index] < answer.answered_at) continue;
        longest = std::max(longest, ticks[index] - ticks[index - 1]);
    }
    longest = std::max(longest, downloaded_at - (ticks.empty() ? downloaded_at : ticks.back()));
    std::printf(
        "1 GiB asked download moved to /dev/shm in %lld ms; longest main-thread stall %lld ms (goal under 50)\n",
        static_cast<long long>(downloaded_at - answer.answered_at), static_cast<long long>(longest));
    const bool whole = fs::file_size(answer.path.toStdString()) == (1ULL << 30);
    for (framework::WebWindow* open : app.windows()) delete open;
    return whole ? 0 : 1;
}
