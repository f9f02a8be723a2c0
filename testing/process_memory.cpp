#include "testing/process_memory.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <map>
#include <vector>

namespace {

// One line of /proc/<pid>/smaps_rollup, e.g. "Pss:", in KiB.
long long rollup_kib(qint64 process, const QByteArray& field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(process));
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : rollup.readAll().split('\n')) {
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
    std::map<qint64, qint64> parents;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        parents[pid] = fields.value(1).toLongLong();
    }
    std::vector<qint64> tree{root};
    for (std::size_t index = 0; index < tree.size(); ++index) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[index]) tree.push_back(pid);
        }
    }
    long long total = 0;
    for (const qint64 pid : tree) total += process_pss_kib(pid);
    return total;
}
