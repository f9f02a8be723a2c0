#pragma once

// The processes a process started, and theirs (Linux /proc).

#include <QtGlobal>

#include <vector>

// `root` and every process below it, as they are now; `root` first.
std::vector<qint64> process_tree(qint64 root);
// Whether any of the processes still runs (one that ended and waits to be
// reaped does not).
bool any_runs(const std::vector<qint64>& processes);
