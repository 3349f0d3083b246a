#pragma once
// The thread pool of the upscalers: the items cut into one consecutive chunk per worker, each
// chunk mapped on its own scoped thread, the results joined in chunk order.
//
// A worker whose function throws has broken an invariant (the functions report failures as
// values): the exception stays on its thread, every worker is joined, and the program stops
// with "worker panicked".

#include <algorithm>
#include <cstddef>
#include <exception>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel::tools::upscale {

// The hardware threads the system reports, or 4 when it reports none.
std::size_t chunked_map_workers();
// 0 for no hardware report gives 4 workers.
std::size_t workers_for(unsigned reported);
// Items per chunk: ceil(n / workers), at least 1.
std::size_t chunk_length(std::size_t n, std::size_t workers);

namespace detail {
[[noreturn]] void worker_panicked();
}

template <class T, class F>
auto chunked_map(std::span<const T> items, const F& f, std::size_t workers = chunked_map_workers())
    -> std::vector<std::remove_cvref_t<std::invoke_result_t<const F&, const T&>>> {
    using R = std::remove_cvref_t<std::invoke_result_t<const F&, const T&>>;
    const std::size_t n = items.size();
    const std::size_t chunk = chunk_length(n, workers);
    struct Slot {
        std::vector<R> results;
        bool failed = false;
    };
    std::vector<Slot> slots((n + chunk - 1) / chunk);
    std::vector<std::thread> threads;
    threads.reserve(slots.size());
    const auto join_all = [&threads] {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    };
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::size_t start = k * chunk;
        const std::size_t end = std::min(start + chunk, n);
        try {
            threads.emplace_back([&items, &f, &slot = slots[k], start, end] {
                try {
                    slot.results.reserve(end - start);
                    for (std::size_t i = start; i < end; ++i) slot.results.push_back(f(items[i]));
                } catch (...) {
                    slot.failed = true;
                }
            });
        } catch (const std::system_error&) {
            join_all();
            detail::worker_panicked();
        }
    }
    join_all();
    std::vector<R> out;
    out.reserve(n);
    for (Slot& slot : slots) {
        if (slot.failed) detail::worker_panicked();
        for (R& r : slot.results) out.push_back(std::move(r));
    }
    return out;
}

template <class T, class F>
auto chunked_map(const std::vector<T>& items, const F& f, std::size_t workers = chunked_map_workers()) {
    return chunked_map(std::span<const T>(items), f, workers);
}

}  // namespace vantrel::tools::upscale
