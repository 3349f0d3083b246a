/*
 * Sizes the work of chunked_map and ends the program when one of its workers fails.
 */
#include "upscale/chunked_map.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantrel::tools::upscale {

std::size_t workers_for(unsigned reported) { return reported == 0 ? 4 : reported; }

std::size_t chunked_map_workers() { return workers_for(std::thread::hardware_concurrency()); }

std::size_t chunk_length(std::size_t n, std::size_t workers) {
    if (workers == 0) workers = 1;
    // Rounded up without n + workers - 1, which could overflow: 10 items for 4 workers give 2 + 1
    // = 3.
    const std::size_t chunk = n / workers + (n % workers != 0 ? 1 : 0);
    return chunk == 0 ? 1 : chunk;
}

namespace detail {
void worker_panicked() {
    std::fputs("worker panicked\n", stderr);
    std::fflush(stderr);
    std::abort();
}
}  // namespace detail

}  // namespace vantrel::tools::upscale
