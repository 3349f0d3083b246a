/*
 * Replaces the global allocation operators with forms backed by malloc and aligned_alloc that
 * count calls while a switch is on. The array forms forward to the single ones, so an array
 * allocation counts once.
 */
#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Both atomics are initialized at compile time, so allocations made before main can already use
// them.
std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace

namespace vantrel::bench {

void count_allocations(bool on) { counting.store(on, std::memory_order_relaxed); }
std::uint64_t allocations_counted() { return allocations.load(std::memory_order_relaxed); }
void reset_allocation_count() { allocations.store(0, std::memory_order_relaxed); }

}  // namespace vantrel::bench

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure, so one byte is requested
    // instead.
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// Every form is replaced here, so that none is left for another replacement in a linked
// library (the testkit's) to provide.
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, std::align_val_t a) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t align = static_cast<std::size_t>(a);
    // Rounded up to a multiple of the alignment, as aligned_alloc may require: 20 bytes at 16
    // become 32. Zero stays zero and is replaced below.
    const std::size_t size = (n + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, size == 0 ? align : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return ::operator new(n, a); }
// Memory from aligned_alloc is released with plain free, so the alignment is not needed.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
