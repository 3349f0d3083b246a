#pragma once
// Counts the program's heap allocations while switched on: the benchmark program replaces the
// global operator new (alloc_counter.cpp, a file of its own so that no new-expression of the
// benchmark is inlined against the replacement).

#include <cstdint>

namespace vantrel::bench {

void count_allocations(bool on);
std::uint64_t allocations_counted();
void reset_allocation_count();

}  // namespace vantrel::bench
