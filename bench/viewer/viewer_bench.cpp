// From a second launch carrying a 10 MB .msg (and then a small .eml) to its
// body drawn in the viewer window, beside a minimal Qt WebEngine program that
// is already running and opens a window on the same sanitised HTML from a
// local page; and the memory (PSS of the program and its child processes)
// that one more viewer window adds. "Drawn" is seen from the outside: the body
// begins with a magenta block, and the screen is read until it shows.
// Alternates the two for several rounds and prints medians and minima, and
// where the viewer's time goes, each phase from the second launch's start: the
// hand-over (the second launch has ended), the window shown (mapped on the
// display), the page ready (the viewer page has its own title, as the web
// engine's debugging endpoint lists it), the view answered (the page has put
// the message's subject into its title) and the body drawn. The first program
// runs with the debugging endpoint on, which costs it a little.
// Run under a display (xvfb-run) with QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu,
// and as root with QTWEBENGINE_DISABLE_SANDBOX=1.
//
//   viewer_bench [rounds] [program]
//
// With a program given, that executable is measured in place of this build's
// (another build of it, to compare before and after a change).

#include "email/read_eml.h"
#include "msg/msg_reader.h"
#include "msg/tests/msg_fixture.h"
#include "testing/home.h"
#include "testing/loopback_server.h"
#include "testing/process_memory.h"
#include "testing/program.h"
#include "testing/waiting.h"
#include "testing/x11_windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <array>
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

// Milliseconds from now until the block shows; -1 after a minute. `watch`
// is asked at every look at the screen, with the milliseconds so far.
double until_drawn(const std::function<void()>& start, const std::function<void(double)>& watch = {}) {
    QElapsedTimer timer;
    timer.start();
    start();
    while (!magenta_shown()) {
        if (timer.elapsed() > 60000) return -1;
        if (watch) watch(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        pump(5);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The titles of the pages at this address, as the debugging endpoint lists them.
QStringList page_titles(quint16 port, const QString& address) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(200)) return {};
    socket.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qsizetype body = -1;
    qsizetype length = -1;
    while (socket.waitForReadyRead(500)) {
        answer += socket.readAll();
        if (body < 0 && (body = answer.indexOf("\r\n\r\n")) >= 0) {
            body += 4;
            const qsizetype at = answer.toLower().indexOf("content-length:");
            if (at >= 0) length = answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        }
        if (body >= 0 && length >= 0 && answer.size() - body >= length) break;
    }
    if (body < 0) return {};
    QStringList titles;
    for (const QJsonValue page : QJsonDocument::fromJson(answer.mid(body)).array()) {
        if (page[QStringLiteral("url")].toString() == address) titles << page[QStringLiteral("title")].toString();
    }
    return titles;
}

// The phases of one second launch, in milliseconds from its start; -1 for
// one that was not seen.
enum Phase { handed_over, window_up, page_ready, view_answered, body_drawn, phase_count };
constexpr std::array<const char*, phase_count> phase_names = {"hand-over", "window shown", "page ready",
                                                              "view answered", "body drawn"};
using Phases = std::array<double, phase_count>;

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

// One message the benchmark opens: its file, the same sanitised HTML as a
// local page for the minimal program, and the subject its window takes.
struct Message {
    const char* name;
    const char* subject;
    QString path;
    QString page_path;
    std::vector<double> viewer_ms, baseline_ms, added_kib;
    std::array<std::vector<double>, phase_count> phase_ms;
};

// Writes the file and its page; false when the program's reader cannot read it.
bool prepare(Message& message, const QString& folder, const QByteArray& bytes, const char* file_name) {
    message.path = folder + "/" + file_name;
    QFile file(message.path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(bytes);
    file.close();
    const message::ByteView view{reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())};
    const message::ReadResult read =
        bytes.startsWith("\xD0\xCF\x11\xE0") ? msg::read_msg_file(view) : email::read_eml(view);
    if (!read || !read->view.html) return false;
    message.page_path = folder + "/" + file_name + ".html";
    QFile page(message.page_path);
    if (!page.open(QIODevice::WriteOnly)) return false;
    page.write("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>" +
               QByteArray::fromStdString(*read->view.html) + "</body></html>");
    std::printf("%s: file %.1f MB, sanitised HTML %.3f MB\n", message.name, bytes.size() / 1e6,
                read->view.html->size() / 1e6);
    return true;
}

// A small letter whose body starts with the block.
QByteArray small_eml() {
    return "From: Ann <ann@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: Small letter\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<div style=\"background:#ff00ff;height:160px\"></div><p>A short note about the meeting.</p>\r\n";
}

// One round of one message: the program with its mailbox window, a second
// launch with the file, then the minimal program on the page.
void measure(Message& message, const QString& program, int round) {
    const QString viewer_address = QStringLiteral("app://localhost/email.html");
    // The program, running with its mailbox window (on a server that is not there).
    QTemporaryDir home;
    QProcessEnvironment environment = program_environment(home.path());
    environment.insert("ZORVIK_MAIL_SERVER", "http://127.0.0.1:9/");
    const quint16 debugging_port = free_loopback_port();
    QProcessEnvironment first_environment = environment;
    first_environment.insert("QTWEBENGINE_REMOTE_DEBUGGING", QStringLiteral("127.0.0.1:%1").arg(debugging_port));
    QProcess first;
    first.setProcessEnvironment(first_environment);
    first.start(program, {});
    pump(5000);
    const long long before = tree_pss_kib(first.processId());
    QProcess second;
    second.setProcessEnvironment(environment);
    Phases phases;
    phases.fill(-1);
    QElapsedTimer launched;
    QObject::connect(&second, &QProcess::finished, [&] { phases[handed_over] = launched.nsecsElapsed() / 1e6; });
    const auto watch = [&](double elapsed) {
        // The window comes up under the file's name and takes the subject once the message is read.
        if (phases[window_up] < 0 && (window_titled_is_shown(first.processId(), QFileInfo(message.path).fileName()) ||
                                      window_titled_is_shown(first.processId(), QString::fromUtf8(message.subject))))
            phases[window_up] = elapsed;
        if (phases[view_answered] >= 0) return;
        const QStringList titles = page_titles(debugging_port, viewer_address);
        // The page's own title, until it has the message's subject.
        if (titles.contains(QLatin1String(message.subject))) {
            phases[view_answered] = elapsed;
            if (phases[page_ready] < 0) phases[page_ready] = elapsed;
        } else if (phases[page_ready] < 0 && titles.contains(QLatin1String("Email"))) {
            phases[page_ready] = elapsed;
        }
    };
    const double viewer = until_drawn(
        [&] {
            launched.start();
            second.start(program, {message.path});
        },
        watch);
    phases[body_drawn] = viewer;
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
        [&] { minimal.write(QUrl::fromLocalFile(message.page_path).toString(QUrl::FullyEncoded).toUtf8() + "\n"); });
    stop_program(minimal);
    pump(500);

    std::printf("round %d, %s: viewer %.0f ms, minimal %.0f ms, one more viewer window %+lld KiB\n", round + 1,
                message.name, viewer, baseline, after - before);
    std::printf("  phases:");
    for (int phase = 0; phase < phase_count; ++phase) {
        std::printf(" %s %.0f ms%s", phase_names[phase], phases[phase], phase + 1 < phase_count ? "," : "\n");
        if (phases[phase] >= 0) message.phase_ms[phase].push_back(phases[phase]);
    }
    std::fflush(stdout);
    if (viewer >= 0) message.viewer_ms.push_back(viewer);
    if (baseline >= 0) message.baseline_ms.push_back(baseline);
    message.added_kib.push_back(static_cast<double>(after - before));
}

void summarise(const Message& message) {
    std::printf(
        "%s, second launch to body drawn: viewer median %.0f ms (min %.0f), minimal median %.0f ms (min %.0f), "
        "ratio of medians %.2f, of minima %.2f\n",
        message.name, median(message.viewer_ms), minimum(message.viewer_ms), median(message.baseline_ms),
        minimum(message.baseline_ms), median(message.viewer_ms) / median(message.baseline_ms),
        minimum(message.viewer_ms) / minimum(message.baseline_ms));
    std::printf("%s, viewer phases from the second launch's start (medians):", message.name);
    for (int phase = 0; phase < phase_count; ++phase) {
        std::printf(" %s %.0f ms%s", phase_names[phase], median(message.phase_ms[phase]),
                    phase + 1 < phase_count ? "," : "\n");
    }
    std::printf("%s, memory one more viewer window adds (PSS, program and children): median %.0f MiB\n", message.name,
                median(message.added_kib) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : program_path();

    QTemporaryDir folder;
    Message large{"10 MB .msg", "Ten megabytes", {}, {}, {}, {}, {}, {}};
    Message small{"small .eml", "Small letter", {}, {}, {}, {}, {}, {}};
    if (!prepare(large, folder.path(), ten_megabyte_msg(), "ten.msg")) return 1;
    if (!prepare(small, folder.path(), small_eml(), "small.eml")) return 1;
    for (int round = 0; round < rounds; ++round) {
        measure(large, program, round);
        measure(small, program, round);
    }
    summarise(large);
    summarise(small);
    return 0;
}
