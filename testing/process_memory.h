#pragma once

// The memory of a process tree, as the benchmarks measure it.

#include <QtGlobal>

// Proportional set size of the process alone, in KiB (0 when it is gone).
long long process_pss_kib(qint64 process);
// The anonymous part of that (the process's own heap and stacks, not the
// files it maps), in KiB (0 when it is gone).
long long process_anonymous_pss_kib(qint64 process);
// Proportional set size of the process and all its descendants, in KiB.
long long tree_pss_kib(qint64 root);
