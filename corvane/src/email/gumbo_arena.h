#pragma once
// A bump allocator for one gumbo parse. Gumbo frees nothing through it: the whole tree goes
// at once when the arena goes, so no recursive destroy ever walks a deep tree. A few blocks
// (8 MiB at most) are kept per thread for the next parse, so that it finds memory already
// mapped instead of faulting in fresh pages.

#include <cstddef>
#include <memory>
#include <vector>

namespace email {

class GumboArena {
public:
    GumboArena() = default;
    ~GumboArena();
    GumboArena(const GumboArena&) = delete;
    GumboArena& operator=(const GumboArena&) = delete;

    void* allocate(std::size_t size);

    // Callbacks in gumbo's allocator signature; userdata is the arena.
    static void* allocate_callback(void* userdata, std::size_t size);
    static void deallocate_callback(void* userdata, void* pointer);

private:
    struct Block {
        std::unique_ptr<std::byte[]> memory;
        std::size_t size;
    };
    std::byte* new_block(std::size_t size);

    std::vector<Block> blocks_;
    std::byte* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_block_size_ = 64 * 1024;
};

}  // namespace email
