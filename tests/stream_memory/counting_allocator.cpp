// The counting operator new and delete (see counting_allocator.h).
#include "stream_memory/counting_allocator.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ostrel::test {
namespace {

std::atomic<std::uint64_t> g_now{0};
std::atomic<std::uint64_t> g_peak{0};
std::atomic<std::uint64_t> g_ceiling{0};
std::atomic<int> g_ceiling_fd{-1};

// Every block carries its size in front of it, at a distance that keeps any alignment asked for.
constexpr std::size_t kHeader = alignof(std::max_align_t);

// Adds n to the live total, and fetch_add returns the old value, so now is the new total. Past a
// nonzero ceiling, it writes 'C' to the ceiling descriptor if one is set, then ends at once with
// status 3. Otherwise a compare-exchange loop raises the peak; a failed exchange reloads peak, so
// the loop stops once any thread has stored a value of at least now.
void count(std::size_t n) {
    const std::uint64_t now = g_now.fetch_add(n) + n;
    const std::uint64_t ceiling = g_ceiling.load(std::memory_order_relaxed);
    if (ceiling != 0 && now > ceiling) {
        const int fd = g_ceiling_fd.load();
        if (fd >= 0) (void)!::write(fd, "C", 1);
        ::_exit(3);
    }
    std::uint64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

// Plain new passes align 0, which becomes kHeader. The header is max(align, kHeader) wide, so raw
// + header keeps the requested alignment. For example, with align 64 and kHeader 16, the header is
// 64 bytes and p stays 64-aligned.
void* allocate(std::size_t n, std::size_t align) {
    const std::size_t header = align > kHeader ? align : kHeader;
    void* raw = nullptr;
    if (::posix_memalign(&raw, header, n + header) != 0) return nullptr;
    auto* p = static_cast<char*>(raw) + header;
    // The requested size sits just before p, and the header width just before it. release reads
    // both back from there.
    std::memcpy(p - sizeof(std::size_t), &n, sizeof n);
    std::memcpy(p - 2 * sizeof(std::size_t), &header, sizeof header);
    count(n);
    return p;
}

void release(void* ptr) noexcept {
    if (!ptr) return;
    auto* p = static_cast<char*>(ptr);
    std::size_t n = 0, header = 0;
    std::memcpy(&n, p - sizeof(std::size_t), sizeof n);
    std::memcpy(&header, p - 2 * sizeof(std::size_t), sizeof header);
    // Only the requested n is uncounted, the same amount count added; header bytes are never
    // counted.
    g_now.fetch_sub(n);
    // Stepping back by the stored header width gives the pointer posix_memalign returned.
    std::free(p - header);
}

void* allocate_or_throw(std::size_t n, std::size_t align) {
    void* p = allocate(n, align);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

std::uint64_t allocated_now() { return g_now.load(); }
std::uint64_t allocation_peak() { return g_peak.load(); }
// Starting the peak from the current total makes the next peak a measure from this point.
void reset_allocation_peak() { g_peak.store(g_now.load()); }
void set_allocation_ceiling(std::uint64_t ceiling, int fd) {
    g_ceiling_fd.store(fd);
    g_ceiling.store(ceiling);
}

}  // namespace ostrel::test

using ostrel::test::allocate;
using ostrel::test::allocate_or_throw;
using ostrel::test::release;

void* operator new(std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new[](std::size_t n) { return allocate_or_throw(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_or_throw(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, static_cast<std::size_t>(a));
}
// Every delete form ignores its size and alignment arguments, because release reads both from the
// block itself.
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
