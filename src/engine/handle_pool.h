// Where download handles live.
//
// A list of 100,000 downloads holds 100,000 handles of one size, made together when the list is
// read. They come from blocks of 2 MiB of their own, which the system backs with huge pages where
// it can and maps in one step, instead of one page fault per 4 KiB of fresh heap; the place of a
// handle let go is taken by the next one. Blocks are never given back: the list keeps its size.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace ostrel {

class HandleBlocks {
public:
    explicit HandleBlocks(std::size_t slot_size);
    // A free slot; throws std::bad_alloc when no memory is left.
    void* take();
    // A slot from take(), free again; any thread.
    void give(void* slot) noexcept;

private:
    std::mutex mutex_;
    const std::size_t slot_size_;
    void* free_ = nullptr;  // slots given back, each holding the next one's address
    char* next_ = nullptr;  // the untouched rest of the newest block
    char* end_ = nullptr;
};

// An allocator for std::allocate_shared: the one object with its counts comes from the blocks of
// its own type. Under AddressSanitizer it is the plain allocator, so that a handle used after it
// was let go is still caught.
template <class T> struct HandleAllocator {
    using value_type = T;
    HandleAllocator() = default;
    template <class U> HandleAllocator(const HandleAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (!pooled || n != 1) return std::allocator<T>{}.allocate(n);
        return static_cast<T*>(blocks().take());
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!pooled || n != 1) return std::allocator<T>{}.deallocate(p, n);
        blocks().give(p);
    }
    friend bool operator==(const HandleAllocator&, const HandleAllocator&) { return true; }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool pooled = false;
#else
    static constexpr bool pooled = alignof(T) <= alignof(std::max_align_t);
#endif
    // Outlives every handle, also those let go while the program's statics are destroyed.
    static HandleBlocks& blocks() {
        static HandleBlocks* b = new HandleBlocks(sizeof(T));
        return *b;
    }
};

}  // namespace ostrel
