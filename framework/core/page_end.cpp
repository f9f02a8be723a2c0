#include "framework/core/page_end.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QWebEnginePage>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace framework::detail {

namespace {

// How often the processes ended by their ids are looked at while they go.
constexpr std::chrono::milliseconds look_again{10};

// Process descriptors through the system calls themselves: the C library's
// header of this system declares them without C linkage.
int open_process(pid_t process) {
    return static_cast<int>(::syscall(SYS_pidfd_open, process, 0U));
}

bool kill_process(int descriptor) {
    return ::syscall(SYS_pidfd_send_signal, descriptor, SIGKILL, nullptr, 0U) == 0;
}

// What /proc tells of a process: its state, its parent, and when it started
// (which tells it from a later process that is given the same id).
struct ProcessStatus {
    char state = 0;
    pid_t parent = 0;
    QByteArray start_time;
};

std::optional<ProcessStatus> status_of(pid_t process) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    // "pid (name) state ppid ... starttime ...": the name may hold spaces and
    // parentheses. The start time is the 22nd field, the 20th after the name.
    const QByteArray line = stat.readAll();
    const qsizetype name_end = line.lastIndexOf(')');
    if (name_end < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(name_end + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0).isEmpty()) return std::nullopt;
    return ProcessStatus{fields.at(0).at(0), static_cast<pid_t>(fields.at(1).toInt()), fields.at(19)};
}

// Whether the process is a child of this one, or a child's child and so on
// (the engine starts its renderers through a zygote, in a namespace of their
// own when sandboxed).
bool descends_from_this_process(pid_t process) {
    constexpr int deepest = 16;
    const pid_t self = ::getpid();
    for (int depth = 0; depth < deepest && process > 1; ++depth) {
        const std::optional<ProcessStatus> status = status_of(process);
        if (!status) return false;
        process = status->parent;
        if (process == self) return true;
    }
    return false;
}

// Whether the process that started at `start_time` with that id has ended:
// it is gone, it waits to be reaped, or the id belongs to another by now.
bool has_ended(pid_t process, const QByteArray& start_time) {
    const std::optional<ProcessStatus> status = status_of(process);
    return !status || status->state == 'Z' || status->state == 'X' || status->start_time != start_time;
}

// A process being ended. With a descriptor, which becomes readable once it is
// gone; without one (process descriptors refused), by its id and start time.
struct Ending {
    pid_t process = 0;
    int descriptor = -1;
    QByteArray start_time;
};

enum class Way { descriptor, process_id };

// Ends the process through a descriptor that holds it, so that the check and
// the signal reach the same process even if the id is taken anew meanwhile: a
// process that ended before the signal is not signalled. Nothing when it was
// not ended. When this system refuses process descriptors (a kernel before
// 5.3, a container's system call filter), nothing either, and `refusal` holds
// the reason.
std::optional<Ending> end_by_descriptor(pid_t process, int& refusal) {
    const int descriptor = open_process(process);
    if (descriptor < 0) {
        if (errno != ESRCH) refusal = errno;  // ESRCH: gone already
        return std::nullopt;
    }
    if (!descends_from_this_process(process)) {
        ::close(descriptor);
        return std::nullopt;
    }
    if (kill_process(descriptor)) return Ending{process, descriptor, {}};
    if (errno == ENOSYS || errno == EPERM) refusal = errno;
    ::close(descriptor);
    return std::nullopt;
}

// Ends the process by its id, after the same check. Between the check and the
// signal the process could end and its id be given to another one; its start
// time is looked at once more right before the signal to keep that window as
// small as process ids allow.
std::optional<Ending> end_by_process_id(pid_t process) {
    const std::optional<ProcessStatus> before = status_of(process);
    if (!before || before->state == 'Z' || before->state == 'X') return std::nullopt;
    if (!descends_from_this_process(process)) return std::nullopt;
    if (has_ended(process, before->start_time)) return std::nullopt;
    if (::kill(process, SIGKILL) != 0) return std::nullopt;
    return Ending{process, -1, before->start_time};
}

void say_way_taken(int refusal) {
    std::fprintf(stderr,
                 "Process descriptors are refused (%s): the pages' renderer processes are ended by their process "
                 "ids.\n",
                 std::strerror(refusal));
}

}  // namespace

void end_renderer_processes(const QList<QWebEnginePage*>& pages, std::chrono::milliseconds patience) {
    std::set<qint64> seen;
    std::vector<Ending> ending;
    Way way = Way::descriptor;
    for (const QWebEnginePage* page : pages) {
        const qint64 id = page != nullptr ? page->renderProcessPid() : 0;
        if (id <= 0 || !seen.insert(id).second) continue;
        const auto process = static_cast<pid_t>(id);
        std::optional<Ending> ended;
        if (way == Way::descriptor) {
            int refusal = 0;
            ended = end_by_descriptor(process, refusal);
            if (refusal != 0) {
                way = Way::process_id;
                say_way_taken(refusal);
            }
        }
        if (way == Way::process_id) ended = end_by_process_id(process);
        if (ended) ending.push_back(*ended);
    }

    std::vector<pollfd> descriptors;
    std::vector<Ending> by_id;
    for (const Ending& entry : ending) {
        if (entry.descriptor >= 0) {
            descriptors.push_back({entry.descriptor, POLLIN, 0});
        } else {
            by_id.push_back(entry);
        }
    }
    const QDeadlineTimer deadline(patience);
    while (!descriptors.empty() || !by_id.empty()) {
        std::erase_if(by_id, [](const Ending& entry) { return has_ended(entry.process, entry.start_time); });
        if (descriptors.empty() && by_id.empty()) break;
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) break;
        const qint64 wait = by_id.empty() ? remaining : std::min<qint64>(remaining, look_again.count());
        const int ready = ::poll(descriptors.data(), descriptors.size(), static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) std::erase_if(descriptors, [](const pollfd& entry) { return entry.revents != 0; });
    }
    for (const Ending& entry : ending) {
        if (entry.descriptor >= 0) ::close(entry.descriptor);
    }
}

}  // namespace framework::detail
