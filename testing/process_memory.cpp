/*
 * Reads one figure out of the kernel's memory summary of a process in /proc; the tree's figure is
 * the sum over the processes that process_tree lists at that moment.
 */
#include "testing/process_memory.h"

#include "testing/process_tree.h"

#include <QFile>
#include <QString>

#include <vector>

namespace {

// One line of /proc/<pid>/smaps_rollup, e.g. "Pss:", in KiB.
long long rollup_kib(qint64 process, const QByteArray& field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(process));
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
        // The field includes its colon, so "Pss:" passes over "Pss_Anon:"; a line "Pss:   120 kB"
        // gives 120.
        if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

}  // namespace

long long process_pss_kib(qint64 process) {
    return rollup_kib(process, "Pss:");
}

long long process_anonymous_pss_kib(qint64 process) {
    return rollup_kib(process, "Pss_Anon:");
}

long long tree_pss_kib(qint64 root) {
    long long total = 0;
    for (const qint64 pid : process_tree(root)) total += process_pss_kib(pid);
    return total;
}
