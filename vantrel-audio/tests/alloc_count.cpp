#include "alloc_count.hpp"

#include <new>

#ifdef VANTREL_COUNTS_ALLOCATIONS
#include <dlfcn.h>

// Each allocation is counted and handed on to the operator new this program would otherwise
// use (the C++ runtime's, or the address sanitizer's), so the matching deletes and the
// sanitizer's checks stay as they were.
namespace {
thread_local std::size_t g_allocations = 0;

template <class F>
F next_definition(const char* symbol) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, symbol));
}
}  // namespace

void* operator new(std::size_t n) {
    static const auto next = next_definition<void* (*)(std::size_t)>("_Znwm");
    ++g_allocations;
    return next(n);
}
void* operator new[](std::size_t n) {
    static const auto next = next_definition<void* (*)(std::size_t)>("_Znam");
    ++g_allocations;
    return next(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    static const auto next =
        next_definition<void* (*)(std::size_t, std::align_val_t)>("_ZnwmSt11align_val_t");
    ++g_allocations;
    return next(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    static const auto next =
        next_definition<void* (*)(std::size_t, std::align_val_t)>("_ZnamSt11align_val_t");
    ++g_allocations;
    return next(n, a);
}

namespace vantrel::testing {
std::size_t allocations_so_far() { return g_allocations; }
}  // namespace vantrel::testing
#else
namespace vantrel::testing {
std::size_t allocations_so_far() { return 0; }
}  // namespace vantrel::testing
#endif
