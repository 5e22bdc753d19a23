#include "engine/handle_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace ostrel {
namespace {

constexpr std::size_t kBlock = std::size_t{2} << 20;

// A block of kBlock bytes aligned to kBlock (so that one huge page can back it whole).
char* map_block() {
    void* p = ::mmap(nullptr, 2 * kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t start = (base + kBlock - 1) & ~(kBlock - 1);
    if (start > base) ::munmap(p, start - base);
    if (base + 2 * kBlock > start + kBlock) ::munmap(reinterpret_cast<void*>(start + kBlock), base + kBlock - start);
    char* block = reinterpret_cast<char*>(start);
    // Both are hints: without them the pages come one fault at a time, as from the heap.
    (void)::madvise(block, kBlock, MADV_HUGEPAGE);
    (void)::madvise(block, kBlock, MADV_POPULATE_WRITE);
    return block;
}

}  // namespace

HandleBlocks::HandleBlocks(std::size_t slot_size)
    : slot_size_((std::max(slot_size, sizeof(void*)) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                 alignof(std::max_align_t)) {}

void* HandleBlocks::take() {
    std::lock_guard lk(mutex_);
    if (free_) {
        void* slot = free_;
        free_ = *static_cast<void**>(slot);
        return slot;
    }
    if (static_cast<std::size_t>(end_ - next_) < slot_size_) {
        next_ = map_block();
        end_ = next_ + kBlock;
    }
    void* slot = next_;
    next_ += slot_size_;
    return slot;
}

void HandleBlocks::give(void* slot) noexcept {
    std::lock_guard lk(mutex_);
    *static_cast<void**>(slot) = free_;
    free_ = slot;
}

}  // namespace ostrel
