/*
 * Splits a length into chunks for a number of threads, tells how many threads a caller may use,
 * and holds helpers that abort with a message or turn an exception into text. A ScopedParallelism
 * override counts only on its own thread, where it comes before the machine's value.
 */
#include "vantrel/par/map.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

#if defined(__linux__)
#include <sched.h>
#endif

namespace vantrel::par {
namespace {

// 0: no override; the machine's value is used.
thread_local std::size_t parallelism_override = 0;

std::size_t machine_parallelism() {
#if defined(__linux__)
    // The processors this process may run on, which can be fewer than the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::size_t>(n);
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace

// Aims at four chunks per thread, rounded up and never below min_chunk: 1000 items on 4 threads
// with min_chunk 1 give 1000 / 16 = 62, so 63 per chunk, 16 chunks and 4 workers.
ChunkPlan plan_chunks(std::size_t len, std::size_t min_chunk, std::size_t threads) {
    if (threads == 0) threads = 1;
    const std::size_t per = threads * 4;
    std::size_t chunk = len / per + (len % per != 0 ? 1 : 0);
    chunk = std::max(chunk, min_chunk);
    if (chunk == 0) chunk = 1;
    ChunkPlan plan;
    plan.chunk = chunk;
    if (threads == 1 || chunk >= len) return plan;
    plan.sequential = false;
    plan.chunks = len / chunk + (len % chunk != 0 ? 1 : 0);
    plan.workers = std::min(threads, plan.chunks);
    return plan;
}

std::size_t available_parallelism() {
    if (parallelism_override != 0) return parallelism_override;
    static const std::size_t machine = machine_parallelism();
    return machine;
}

ScopedParallelism::ScopedParallelism(std::size_t threads) : previous_(parallelism_override) {
    parallelism_override = threads == 0 ? 1 : threads;
}

ScopedParallelism::~ScopedParallelism() { parallelism_override = previous_; }

namespace detail {

void stop(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

// Call it only inside a handler: a bare throw with no exception being handled ends in
// std::terminate.
std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace detail
}  // namespace vantrel::par
