#include "email/gumbo_arena.h"

#include <algorithm>

namespace email {

namespace {
constexpr std::size_t alignment = alignof(std::max_align_t);
constexpr std::size_t largest_block = 4 * 1024 * 1024;
}  // namespace

void* GumboArena::allocate(std::size_t size) {
    size = (std::max<std::size_t>(size, 1) + alignment - 1) & ~(alignment - 1);
    if (size > left_) {
        // A large request gets a block of its own; the current block stays in use.
        if (size > next_block_size_ / 4) {
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
            reserved_ += size;
            return blocks_.back().get();
        }
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(next_block_size_));
        reserved_ += next_block_size_;
        cursor_ = blocks_.back().get();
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
