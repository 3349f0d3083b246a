#pragma once
// Allocations of the calling thread, counted by a replacement of the global operator new
// (glibc builds only, where the next definition is reached through the dynamic loader). The
// replacement is linked into a test program only when it calls allocations_so_far().

#include <cstddef>

#if defined(__GLIBC__) && __has_include(<dlfcn.h>)
#define VANTREL_COUNTS_ALLOCATIONS 1
#endif

namespace vantrel::testkit {

std::size_t allocations_so_far();

}  // namespace vantrel::testkit
