/*
 * Builds a process tree from the parent ids in /proc, and tells from the state letter there
 * whether a process still runs.
 */
#include "testing/process_tree.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <map>

namespace {

// The fields of /proc/<pid>/stat after the command's name: state, parent, ...
QList<QByteArray> stat_fields(qint64 process) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = stat.readAll();
    // The command's name may itself hold spaces and parentheses, so the split starts after the
    // last one: "7 (a b) S 1" gives "S" and "1".
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

}  // namespace

std::vector<qint64> process_tree(qint64 root) {
    std::map<qint64, qint64> parents;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        const QList<QByteArray> fields = stat_fields(pid);
        // A process that ended since the listing has no fields and is left out.
        if (fields.size() > 1) parents[pid] = fields.at(1).toLongLong();
    }
    std::vector<qint64> tree{root};
    // The vector grows during the walk, hence an index and no iterators.
    for (std::size_t index = 0; index < tree.size(); ++index) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[index]) tree.push_back(pid);
        }
    }
    return tree;
}

bool any_runs(const std::vector<qint64>& processes) {
    for (const qint64 process : processes) {
        const QList<QByteArray> fields = stat_fields(process);
        if (!fields.isEmpty() && fields.front() != "Z" && fields.front() != "X") return true;
    }
    return false;
}
