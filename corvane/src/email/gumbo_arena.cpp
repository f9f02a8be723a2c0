/*
 * Serves memory by moving a cursor through blocks that start at 64 KiB and double up to 4 MiB.
 * Blocks come from a per-thread store when one of the same size is there, otherwise from the heap,
 * and the destructor hands them back to the store. The arena must therefore outlive the use of all
 * it gave out.
 */
#include "email/gumbo_arena.h"

#include <algorithm>

namespace email {

namespace {

constexpr std::size_t alignment = alignof(std::max_align_t);
constexpr std::size_t largest_block = 4 * 1024 * 1024;
constexpr std::size_t most_kept_bytes = 8 * 1024 * 1024;

struct KeptBlocks {
    std::vector<std::pair<std::unique_ptr<std::byte[]>, std::size_t>> blocks;
    std::size_t bytes = 0;
};

KeptBlocks& kept_blocks() {
    thread_local KeptBlocks kept;
    return kept;
}

}  // namespace

GumboArena::~GumboArena() {
    KeptBlocks& kept = kept_blocks();
    for (Block& block : blocks_) {
        // From the first block that does not fit, the rest are freed with blocks_. The doubling
        // series from 64 KiB to 4 MiB adds up to 8128 KiB and just fits.
        if (kept.bytes + block.size > most_kept_bytes) break;
        kept.bytes += block.size;
        kept.blocks.emplace_back(std::move(block.memory), block.size);
    }
}

std::byte* GumboArena::new_block(std::size_t size) {
    KeptBlocks& kept = kept_blocks();
    const auto found =
        std::find_if(kept.blocks.begin(), kept.blocks.end(), [&](const auto& block) { return block.second == size; });
    if (found != kept.blocks.end()) {
        blocks_.push_back({std::move(found->first), size});
        kept.bytes -= size;
        kept.blocks.erase(found);
    } else {
        blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
    }
    return blocks_.back().memory.get();
}

void* GumboArena::allocate(std::size_t size) {
    // Rounds up to a multiple of the alignment: with 16, a size of 1 becomes 16 and 20 becomes 32.
    // A size of 0 still takes a slot of its own.
    size = (std::max<std::size_t>(size, 1) + alignment - 1) & ~(alignment - 1);
    if (size > left_) {
        // A large request gets a block of its own; the current block stays in use.
        if (size > next_block_size_ / 4) return new_block(size);
        cursor_ = new_block(next_block_size_);
        left_ = next_block_size_;
        next_block_size_ = std::min(next_block_size_ * 2, largest_block);
    }
    void* result = cursor_;
    cursor_ += size;
    left_ -= size;
    return result;
}

void* GumboArena::allocate_callback(void* userdata, std::size_t size) {
    return static_cast<GumboArena*>(userdata)->allocate(size);
}

void GumboArena::deallocate_callback(void*, void*) {}

}  // namespace email
