#pragma once
// Counts the bytes on the heap of this process (every malloc, C and C++ alike), so that the
// benchmarks can report the peak memory of one operation.

#include <cstdint>

namespace bench {

// Bytes allocated now, and the most since the last reset_peak.
std::int64_t heap_bytes_in_use();
std::int64_t heap_peak_bytes();
void reset_heap_peak();

}  // namespace bench
