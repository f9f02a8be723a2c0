// From a second launch carrying a 10 MB .msg to its body drawn in the viewer
// window, beside a minimal Qt WebEngine program that is already running and
// opens a window on the same sanitised HTML from a local page; and the memory
// (PSS of the program and its child processes) that one more viewer window
// adds. "Drawn" is seen from the outside: the body begins with a magenta
// block, and the screen is read until it shows. Alternates the two for
// several rounds and prints medians and minima.
// Run under a display (xvfb-run) with QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu,
// and as root with QTWEBENGINE_DISABLE_SANDBOX=1.
//
//   viewer_bench [rounds]

#include "msg/msg_reader.h"
#include "msg/tests/msg_fixture.h"
#include "testing/home.h"
#include "testing/process_memory.h"
#include "testing/program.h"
#include "testing/waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// True once the top-left window area shows the magenta block.
bool magenta_shown() {
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 820, 760).toImage();
    for (int y = 0; y < image.height(); y += 4) {
        if (image.pixel(400, y) == qRgb(255, 0, 255)) return true;
    }
    return false;
}

// Milliseconds from now until the block shows; -1 after a minute.
double until_drawn(const std::function<void()>& start) {
    QElapsedTimer timer;
    timer.start();
    start();
    while (!magenta_shown()) {
        if (timer.elapsed() > 60000) return -1;
        pump(5);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// A message of 10 MB: an HTML body of about 1 MB that starts with the block,
// and a 9 MB attachment.
QByteArray ten_megabyte_msg() {
    std::string html = "<div style=\"background:#ff00ff;height:160px\"></div>";
    while (html.size() < 1'000'000) {
        html += "<p>Minutes of the meeting, item " + std::to_string(html.size()) +
                ": the plan was read, discussed and agreed with <b>small</b> changes.</p>";
    }
    msg::testing::MsgFixture fixture;
    fixture.unicode_property("/", 0x0037, "Ten megabytes")
        .unicode_property("/", 0x0C1A, "Bench")
        .binary_property("/", 0x1013, msg::testing::bytes_of(html))
        .attachment(0, msg::Bytes(9'000'000, 'a'), "plan.pdf", "application/pdf");
    const msg::Bytes file = fixture.build();
    return QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size()));
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir folder;
    const QByteArray message = ten_megabyte_msg();
    const QString message_path = folder.path() + "/ten.msg";
    {
        QFile file(message_path);
        file.open(QIODevice::WriteOnly);
        file.write(message);
    }
    // The same sanitised HTML as a local page.
    const message::ReadResult read = msg::read_msg_file(
        {reinterpret_cast<const std::uint8_t*>(message.constData()), static_cast<std::size_t>(message.size())});
    if (!read || !read->view.html) return 1;
    const QString page_path = folder.path() + "/page.html";
    {
        QFile page(page_path);
        page.open(QIODevice::WriteOnly);
        page.write("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" +
                   QByteArray::fromStdString(*read->view.html) + "</body></html>");
    }
    std::printf("message %.1f MB, sanitised HTML %.1f MB\n", message.size() / 1e6, read->view.html->size() / 1e6);

    std::vector<double> viewer_ms, baseline_ms, added_kib;
    for (int round = 0; round < rounds; ++round) {
        // The program, running with its mailbox window (on a server that is not there).
        QTemporaryDir home;
        QProcessEnvironment environment = program_environment(home.path());
        environment.insert("ZORVIK_MAIL_SERVER", "http://127.0.0.1:9/");
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(program_path(), {});
        pump(5000);
        const long long before = tree_pss_kib(first.processId());
        QProcess second;
        second.setProcessEnvironment(environment);
        const double viewer = until_drawn([&] { second.start(program_path(), {message_path}); });
        second.waitForFinished(10000);
        pump(2000);
        const long long after = tree_pss_kib(first.processId());
        stop_program(first);
        pump(500);

        QProcess minimal;
        minimal.start(QStringLiteral(MINIMAL_PAGE_WINDOW), {});
        minimal.waitForReadyRead(60000);
        minimal.readAll();
        pump(1000);
        const double baseline = until_drawn(
            [&] { minimal.write(QUrl::fromLocalFile(page_path).toString(QUrl::FullyEncoded).toUtf8() + "\n"); });
        stop_program(minimal);
        pump(500);

        std::printf("round %d: viewer %.0f ms, minimal %.0f ms, one more viewer window %+lld KiB\n", round + 1, viewer,
                    baseline, after - before);
        std::fflush(stdout);
        if (viewer >= 0) viewer_ms.push_back(viewer);
        if (baseline >= 0) baseline_ms.push_back(baseline);
        added_kib.push_back(static_cast<double>(after - before));
    }
    std::printf(
        "second launch to body drawn: viewer median %.0f ms (min %.0f), minimal median %.0f ms (min %.0f), "
        "ratio of medians %.2f, of minima %.2f\n",
        median(viewer_ms), minimum(viewer_ms), median(baseline_ms), minimum(baseline_ms),
        median(viewer_ms) / median(baseline_ms), minimum(viewer_ms) / minimum(baseline_ms));
    std::printf("memory one more viewer window adds (PSS, program and children): median %.0f MiB\n",
                median(added_kib) / 1024);
    return 0;
}
