/*
 * Replaces the process's C allocation functions with wrappers that forward to glibc's __libc_
 * entry points and keep two shared atomic totals, current and highest. Blocks are added once
 * allocated and subtracted before release. To measure one operation, reset the peak, run it, then
 * read the peak.
 */
#include "bench/email/heap_usage.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

void* counted(void* pointer) {
    if (pointer) {
        // fetch_add returns the total before the addition, so the size is added again: 100 in use
        // plus a 24-byte block gives 124.
        const auto now = in_use.fetch_add(static_cast<std::int64_t>(malloc_usable_size(pointer))) +
                         static_cast<std::int64_t>(malloc_usable_size(pointer));
        auto previous = peak.load(std::memory_order_relaxed);
        // A failed exchange reloads previous, so the loop ends once another thread has stored a
        // peak at least as high.
        while (now > previous && !peak.compare_exchange_weak(previous, now)) {
        }
    }
    return pointer;
}

void uncount(void* pointer) {
    if (pointer) in_use.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    return counted(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size) {
    return counted(__libc_calloc(count, size));
}

void* realloc(void* pointer, std::size_t size) {
    // The size must be read before the call, which may free the old block.
    uncount(pointer);
    void* result = __libc_realloc(pointer, size);
    // With size 0, null means glibc freed the block, so it stays uncounted.
    if (!result && size != 0) {
        counted(pointer);  // the old block stays
        return nullptr;
    }
    return counted(result);
}

void free(void* pointer) {
    uncount(pointer);
    __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *result = counted(pointer);
    return 0;
}

}  // extern "C"

namespace bench {

std::int64_t heap_bytes_in_use() {
    return in_use.load();
}
std::int64_t heap_peak_bytes() {
    return peak.load();
}
void reset_heap_peak() {
    // Blocks still held count towards the new peak, so it starts from them, not zero.
    peak.store(in_use.load());
}

}  // namespace bench
