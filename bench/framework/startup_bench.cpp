// Start-up to the mailbox page loaded, and the memory of the program with one
// mailbox window (PSS of the process and all its descendants), beside a
// minimal Qt WebEngine program loading the same page in the same run.
// Alternates the programs for several rounds and prints medians and minima: on
// a busy machine the minima show the start-up cost best, as other work only
// ever adds to it.
// Run under a display (xvfb-run) with QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu,
// and as root with QTWEBENGINE_DISABLE_SANDBOX=1.
//
//   startup_bench [rounds]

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

struct Measurement {
    double requested_ms = -1;  // the page's request reached the server
    double startup_ms = -1;    // the page's load event
    long long pss_kib = -1;
};

Measurement run_once(const QString& program, const QStringList& arguments, PageServer& server,
                     const QProcessEnvironment& environment) {
    Measurement measurement;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    bool loaded = false;
    server.on_page_requested = [&] {
        if (measurement.requested_ms < 0) measurement.requested_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    server.on_loaded = [&] {
        if (!loaded) measurement.startup_ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        loaded = true;
    };
    timer.start();
    process.start(program, arguments);
    QElapsedTimer limit;
    limit.start();
    while (!loaded && limit.elapsed() < 60000) pump(5);
    if (loaded) {
        // Let the page settle before taking the memory.
        pump(3000);
        measurement.pss_kib = tree_pss_kib(process.processId());
    }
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

    // The program, the minimal program, and the minimal program with a
    // profile kept on disk as the program keeps its own.
    const std::vector<std::pair<QString, QStringList>> programs{
        {program, {}},
        {minimal, {address + QStringLiteral("dashboard/mail")}},
        {minimal, {QStringLiteral("--persistent"), address + QStringLiteral("dashboard/mail")}},
    };
    std::vector<std::vector<double>> requested_ms(programs.size()), startup_ms(programs.size()),
        pss_kib(programs.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t which = 0; which < programs.size(); ++which) {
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
            requested_ms[which].push_back(measurement.requested_ms);
            startup_ms[which].push_back(measurement.startup_ms);
            pss_kib[which].push_back(static_cast<double>(measurement.pss_kib));
        }
    }
    const auto line = [&](const char* name, std::size_t which) {
        std::printf(
            "%-17s page requested after %.0f ms, loaded after %.0f ms (least %.0f ms); PSS with one "
            "window %.1f MiB (medians)\n",
            name, median(requested_ms[which]), median(startup_ms[which]), minimum(startup_ms[which]),
            median(pss_kib[which]) / 1024.0);
    };
    std::printf("%d rounds\n", rounds);
    line("zorvik-mail", 0);
    line("minimal", 1);
    line("minimal, on disk", 2);
    for (const std::size_t baseline : {std::size_t{1}, std::size_t{2}}) {
        std::printf("ratios to %s: start-up %.2f (least %.2f), memory %.2f%s\n",
                    baseline == 1 ? "minimal" : "minimal on disk", median(startup_ms[0]) / median(startup_ms[baseline]),
                    minimum(startup_ms[0]) / minimum(startup_ms[baseline]),
                    median(pss_kib[0]) / median(pss_kib[baseline]),
                    baseline == 2 ? " (aim: within 1.10; the program keeps its profile on disk too)" : "");
    }
    return 0;
}
