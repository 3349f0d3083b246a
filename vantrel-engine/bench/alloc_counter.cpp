#include "alloc_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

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
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
