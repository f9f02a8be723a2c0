#include "framework/core/page_end.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QWebEnginePage>

#include <cerrno>
#include <csignal>
#include <set>
#include <vector>

namespace framework::detail {

namespace {

// Process descriptors through the system calls themselves: the C library's
// header of this system declares them without C linkage.
int open_process(pid_t process) {
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0U));
}

bool kill_process(int descriptor) {
    return ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0U) == 0;
}

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t process) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    const qsizetype name_end = line.lastIndexOf(')');
    if (name_end < 0) return 0;
    const QList<QByteArray> fields = line.mid(name_end + 1).simplified().split(' ');
    return fields.size() > 1 ? static_cast<pid_t>(fields.at(1).toInt()) : 0;
}

// Whether the process is a child of this one, or a child's child and so on
// (the engine starts its renderers through a zygote, in a namespace of their
// own when sandboxed).
bool descends_from_this_process(pid_t process) {
    constexpr int deepest = 16;
    const pid_t self = ::getpid();
    for (int depth = 0; depth < deepest && process > 1; ++depth) {
        process = parent_of(process);
        if (process == self) return true;
    }
    return false;
}

// Ends the process with that id and returns a descriptor that becomes
// readable once it is gone; -1 when it was not ended. The descriptor holds
// the process, so that the check and the signal reach the same one even if
// the id is taken anew meanwhile: a process that ended before the signal is
// not signalled.
int end_process(pid_t process) {
    const int descriptor = open_process(process);
    if (descriptor < 0) return -1;
    if (descends_from_this_process(process) && kill_process(descriptor)) return descriptor;
    ::close(descriptor);
    return -1;
}

}  // namespace

void end_renderer_processes(const QList<QWebEnginePage*>& pages, std::chrono::milliseconds patience) {
    std::set<qint64> seen;
    std::vector<pollfd> ending;
    for (const QWebEnginePage* page : pages) {
        const qint64 process = page != nullptr ? page->renderProcessPid() : 0;
        if (process <= 0 || !seen.insert(process).second) continue;
        const int descriptor = end_process(static_cast<pid_t>(process));
        if (descriptor >= 0) ending.push_back({descriptor, POLLIN, 0});
    }
    std::vector<pollfd> waiting = ending;
    const QDeadlineTimer deadline(patience);
    while (!waiting.empty()) {
        const int ready = ::poll(waiting.data(), waiting.size(), static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        std::erase_if(waiting, [](const pollfd& entry) { return entry.revents != 0; });
    }
    for (const pollfd& entry : ending) ::close(entry.fd);
}

}  // namespace framework::detail
