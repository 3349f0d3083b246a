#pragma once
// Allocations of the calling thread, counted by this test program's replacement of the global
// operator new (glibc builds only, where the next definition is reached through the dynamic
// loader).

#include <cstddef>

#if defined(__GLIBC__) && __has_include(<dlfcn.h>)
#define VANTREL_COUNTS_ALLOCATIONS 1
#endif

namespace vantrel::testing {

std::size_t allocations_so_far();

}  // namespace vantrel::testing
