// The peak memory of one 512 MiB update download through the update
// transport: the high-water mark of this process's resident memory, reset
// before the request, against the size of the body it hands back. The server
// streams from a thread of this process without holding the bytes.

#include "bench/downloads/stream_server.h"
#include "update/update_transport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdint>
#include <cstdio>

namespace {

// VmHWM or VmRSS of this process, in KiB.
long long status_kib(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Makes the high-water mark start again from the resident memory of now.
void reset_peak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    constexpr std::uint64_t size = std::uint64_t{512} << 20;
    StreamServer server;
    update::UpdateTransport transport;

    reset_peak();
    const long long resident_before = status_kib("VmRSS");
    QElapsedTimer timer;
    timer.start();
    const auto answer = transport.get(
        {server.origin() + "/bytes/" + std::to_string(size), "application/octet-stream", size, "the update package"});
    const qint64 elapsed = timer.elapsed();
    const long long peak = status_kib("VmHWM");
    if (!answer) {
        std::fprintf(stderr, "the download failed: %s\n", answer.error().c_str());
        return 1;
    }
    const long long body_kib = static_cast<long long>(answer->body.size() / 1024);
    std::printf("update download: %llu MiB body in %lld ms\n",
                static_cast<unsigned long long>(answer->body.size() >> 20), static_cast<long long>(elapsed));
    std::printf("resident before: %lld MiB, peak during: %lld MiB, growth: %lld MiB (%.2f times the body)\n",
                resident_before / 1024, peak / 1024, (peak - resident_before) / 1024,
                static_cast<double>(peak - resident_before) / static_cast<double>(body_kib));
    return 0;
}
