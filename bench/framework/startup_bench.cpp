// Start-up to the mailbox page loaded, and the memory of the program with one
// mailbox window (PSS of the process and all its descendants), beside a
// minimal Qt WebEngine program loading the same page in the same run.
// Alternates the programs for several rounds and prints medians and minima: on
// a busy machine the minima show the start-up cost best, as other work only
// ever adds to it. Each round starts with the next program in turn. Each phase on the way is shown as the time after
// the program was started: the programs mark theirs on standard error (the logging category "zorvik.startup"), the page
// server sees the page's request and its load event. Run under a display (xvfb-run) with
// QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu, and as root with QTWEBENGINE_DISABLE_SANDBOX=1.
//
//   startup_bench [rounds [earlier-program]]
//
// An earlier build of the program, when given (a copy of zorvik-mail kept in
// the folder it was built in), takes its turn in every round too, so that a
// change is measured before and after in the same run.

#include "testing/process_memory.h"
#include "testing/program.h"
#include "testing/waiting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

namespace {

// The mailbox page reports its load event.
const QByteArray page = R"HTML(<!doctype html>
<html><head><title>Mailbox</title></head><body>Mailbox
<script>window.addEventListener("load", () => { new Image().src = "/loaded"; });</script>
</body></html>)HTML";

class PageServer : public QObject {
public:
    PageServer() {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    const QByteArray request = socket->readAll();
                    const QByteArray target = request.split(' ').value(1);
                    if (target == "/loaded" && on_loaded) on_loaded();
                    if (target.startsWith("/dashboard/mail") && on_page_requested) on_page_requested();
                    const QByteArray body = target.startsWith("/dashboard/mail") ? page : QByteArray();
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                        "Content-Length: " +
                        QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return server_.serverPort(); }
    std::function<void()> on_loaded;
    std::function<void()> on_page_requested;

private:
    QTcpServer server_;
};

// The phases on the way to the page, in their order, with what they end
// with. The programs mark the first ones; the page server sees the last two.
struct Phase {
    const char* mark;
    const char* name;
};
const std::vector<Phase> phases{
    {"main", "main entered (libraries loaded)"},
    {"application", "Qt application object"},
    {"context", "context built on its thread"},
    {"framework", "framework application object"},
    {"single instance", "single-instance claim"},
    {"services", "services wired"},
    {"event loop", "event loop started (set-up)"},
    {"window", "window and its page created"},
    {"requested", "page requested"},
    {"loaded", "page loaded"},
};

// Milliseconds after the start, by the phase's mark.
struct Measurement {
    std::map<QByteArray, double> phase_ms;
    long long pss_kib = -1;
};

// The program's marks, "zorvik.startup: <nanoseconds> <phase>", taken out of
// its standard error; every other line goes on to ours.
class MarkReader {
public:
    MarkReader(QProcess& process, std::chrono::steady_clock::time_point start, Measurement& measurement)
        : process_(process), start_(start), measurement_(measurement) {}

    void read() {
        buffer_ += process_.readAllStandardError();
        for (qsizetype end = buffer_.indexOf('\n'); end >= 0; end = buffer_.indexOf('\n')) {
            take_line(buffer_.left(end));
            buffer_.remove(0, end + 1);
        }
    }

private:
    void take_line(const QByteArray& line) {
        static const QByteArray prefix = "zorvik.startup: ";
        if (!line.startsWith(prefix)) {
            std::fprintf(stderr, "%s\n", line.constData());
            return;
        }
        const QByteArray rest = line.mid(prefix.size());
        const qsizetype space = rest.indexOf(' ');
        bool number = false;
        const long long nanoseconds = rest.left(space).toLongLong(&number);
        if (space < 0 || !number) return;
        const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
        measurement_.phase_ms.emplace(rest.mid(space + 1),
                                      std::chrono::duration<double, std::milli>(at - start_).count());
    }

    QProcess& process_;
    std::chrono::steady_clock::time_point start_;
    Measurement& measurement_;
    QByteArray buffer_;
};

Measurement run_once(const QString& program, const QStringList& arguments, PageServer& server,
                     QProcessEnvironment environment) {
    Measurement measurement;
    QProcess process;
    environment.insert("QT_LOGGING_RULES", "zorvik.startup.debug=true");
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    const auto start = std::chrono::steady_clock::now();
    const auto now_ms = [start] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    MarkReader marks(process, start, measurement);
    QObject::connect(&process, &QProcess::readyReadStandardError, [&marks] { marks.read(); });
    bool loaded = false;
    server.on_page_requested = [&] { measurement.phase_ms.emplace("requested", now_ms()); };
    server.on_loaded = [&] {
        measurement.phase_ms.emplace("loaded", now_ms());
        loaded = true;
    };
    process.start(program, arguments);
    QElapsedTimer limit;
    limit.start();
    while (!loaded && limit.elapsed() < 60000) pump(5);
    if (loaded) {
        // Let the page settle before taking the memory.
        pump(3000);
        measurement.pss_kib = tree_pss_kib(process.processId());
    }
    marks.read();
    stop_program(process);
    server.on_loaded = nullptr;
    server.on_page_requested = nullptr;
    return measurement;
}

double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    double least = -1;
    for (const double value : values) {
        if (value >= 0 && (least < 0 || value < least)) least = value;
    }
    return least;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    PageServer server;
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
    const QString folder = QCoreApplication::applicationDirPath();
    const QString program = program_path();
    const QString minimal = folder + QStringLiteral("/minimal_webengine");

    // The program, the minimal program, the minimal program with a profile
    // kept on disk as the program keeps its own, and that one again with its
    // view in a main window under a menu bar, as the mailbox window has one.
    std::vector<std::pair<QString, QStringList>> programs{
        {program, {}},
        {minimal, {address + QStringLiteral("dashboard/mail")}},
        {minimal, {QStringLiteral("--persistent"), address + QStringLiteral("dashboard/mail")}},
        {minimal,
         {QStringLiteral("--persistent"), QStringLiteral("--menu-bar"), address + QStringLiteral("dashboard/mail")}},
    };
    std::vector<const char*> names{"zorvik-mail", "minimal", "minimal, on disk", "on disk, menu bar"};
    if (argc > 2) {
        programs.push_back({QString::fromLocal8Bit(argv[2]), {}});
        names.push_back("earlier zorvik-mail");
    }
    // Per program: the phases' times and the memory, one entry per round.
    std::vector<std::map<QByteArray, std::vector<double>>> phase_ms(programs.size());
    std::vector<std::vector<double>> pss_kib(programs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            // Each round starts with another program: none always runs right
            // after the memory was taken, or always first.
            const std::size_t which = (turn + static_cast<std::size_t>(round)) % programs.size();
            // A fresh home each time: no saved profile, no running instance. The
            // runtime folder is on tmpfs where there is one, as $XDG_RUNTIME_DIR is
            // on a desktop: the start-up lock written there costs no disk flush.
            QTemporaryDir home;
            const QString shared_memory = QStringLiteral("/dev/shm");
            QTemporaryDir runtime(QFileInfo(shared_memory).isDir() && QFileInfo(shared_memory).isWritable()
                                      ? shared_memory + QStringLiteral("/startup-bench-XXXXXX")
                                      : home.path() + QStringLiteral("/runtime-XXXXXX"));
            QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("HOME", home.path());
            for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) environment.remove(name);
            environment.insert("XDG_RUNTIME_DIR", runtime.path());
            environment.insert("ZORVIK_MAIL_SERVER", address);
            const Measurement measurement =
                run_once(programs[which].first, programs[which].second, server, environment);
            for (const auto& [mark, ms] : measurement.phase_ms) phase_ms[which][mark].push_back(ms);
            pss_kib[which].push_back(static_cast<double>(measurement.pss_kib));
        }
    }

    std::printf("%d rounds, the programs taking turns; milliseconds after the start, median (least)\n", rounds);
    std::printf("%-34s", "phase ends");
    for (const char* name : names) std::printf(" %20s", name);
    std::printf("\n");
    for (const Phase& phase : phases) {
        std::printf("%-34s", phase.name);
        for (std::size_t which = 0; which < programs.size(); ++which) {
            const auto found = phase_ms[which].find(phase.mark);
            if (found == phase_ms[which].end()) {
                std::printf(" %20s", "-");
                continue;
            }
            std::printf(" %11.0f (%6.0f)", median(found->second), minimum(found->second));
        }
        std::printf("\n");
    }
    std::printf("%-34s", "PSS with one window, MiB (median)");
    for (std::size_t which = 0; which < programs.size(); ++which)
        std::printf(" %20.1f", median(pss_kib[which]) / 1024.0);
    std::printf("\n");

    const auto loaded = [&](std::size_t which) { return phase_ms[which]["loaded"]; };
    const auto ratios = [&](std::size_t which, std::size_t baseline, const char* aim) {
        const double extra_mib = (median(pss_kib[which]) - median(pss_kib[baseline])) / 1024.0;
        std::printf("%s to %s: start-up %.2f (least %.2f), memory %.2f (%+.1f MiB)%s\n", names[which], names[baseline],
                    median(loaded(which)) / median(loaded(baseline)),
                    minimum(loaded(which)) / minimum(loaded(baseline)),
                    median(pss_kib[which]) / median(pss_kib[baseline]), extra_mib, aim);
    };
    const char* aim = " (aim: start-up within 1.05, memory within 10 MiB; the program keeps its profile on disk too)";
    for (std::size_t which = 0; which < programs.size(); which += 4) {
        ratios(which, 1, "");
        ratios(which, 2, aim);
        ratios(which, 3, "");
    }
    if (programs.size() > 4) ratios(0, 4, "");
    return 0;
}
