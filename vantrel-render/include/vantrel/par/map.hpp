#pragma once
// The data-parallel map of the renderer: a function over a borrowed slice on short-lived
// scoped worker threads, results in input order exactly as a sequential map gives them.
//
// There is no pool and no state between calls: a call that goes parallel starts its workers,
// joins them in start order and ends them before it returns. The calling thread does no
// element work itself while workers run. Inputs of at most one chunk stay on the caller.
//
// An exception that escapes the element function inside a worker is that worker's
// unrecoverable failure: it never crosses the thread boundary; the caller joins every worker
// and then stops the program with "worker thread: <what>". On the sequential path the
// function runs on the caller, so its exceptions reach the caller directly.

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <iterator>
#include <numeric>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel::par {

// How a map of `len` items is cut for `threads` logical processors.
struct ChunkPlan {
    std::size_t chunk = 0;    // items per chunk (the last one may be shorter)
    std::size_t chunks = 0;   // number of chunks; 0 on the sequential path
    std::size_t workers = 0;  // worker threads started; 0 on the sequential path
    bool sequential = true;   // mapped on the calling thread, no thread started
    bool operator==(const ChunkPlan&) const = default;
};

// About four chunks per thread, never smaller than `min_chunk` nor 0.
ChunkPlan plan_chunks(std::size_t len, std::size_t min_chunk, std::size_t threads);

// The number of logical processors this process may run on (1 when it cannot be read), or
// the count a ScopedParallelism on the calling thread has put in its place.
std::size_t available_parallelism();

// Replaces the parallelism that maps started from the calling thread see, until destroyed.
// Only that thread's maps are affected; other threads keep the machine's value.
class ScopedParallelism {
public:
    explicit ScopedParallelism(std::size_t threads);
    ~ScopedParallelism();
    ScopedParallelism(const ScopedParallelism&) = delete;
    ScopedParallelism& operator=(const ScopedParallelism&) = delete;

private:
    std::size_t previous_;
};

// One chunk's results, in element order, with the chunk's index.
template <class R>
struct Piece {
    std::size_t chunk;
    std::vector<R> results;
};

// The state of one worker: its thread and what it hands back through the join. The caller
// keeps the workers in a vector sized once, so a running thread's slot never moves.
template <class R>
struct Worker {
    std::thread thread;
    std::vector<Piece<R>> pieces;  // in the worker's claim order
    bool failed = false;
    std::string failure;           // what the element function threw
};

namespace detail {
[[noreturn]] void stop(std::string_view message);
std::string describe_current_exception();
}  // namespace detail

// Joins the workers in start order and collects their pieces, each worker's in its own order.
// When a worker failed, the remaining workers are still joined before the program stops with
// "worker thread", so no worker outlives the call and no partial result escapes.
template <class R>
std::vector<Piece<R>> join_pieces(std::span<Worker<R>> workers) {
    std::vector<Piece<R>> pieces;
    for (std::size_t k = 0; k < workers.size(); ++k) {
        Worker<R>& w = workers[k];
        if (w.thread.joinable()) w.thread.join();
        if (w.failed) {
            for (std::size_t rest = k + 1; rest < workers.size(); ++rest)
                if (workers[rest].thread.joinable()) workers[rest].thread.join();
            detail::stop("worker thread: " + w.failure);
        }
        for (Piece<R>& p : w.pieces) pieces.push_back(std::move(p));
        w.pieces.clear();
    }
    return pieces;
}

// Orders the pieces by chunk index (unique, so the order is total) and concatenates them.
template <class R>
std::vector<R> assemble(std::vector<Piece<R>> pieces, std::size_t len) {
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece<R>& a, const Piece<R>& b) { return a.chunk < b.chunk; });
    std::vector<R> out;
    out.reserve(len);
    for (Piece<R>& p : pieces)
        for (R& r : p.results) out.push_back(std::move(r));
    return out;
}

template <class T, class F>
using MapResult = std::remove_cvref_t<std::invoke_result_t<const F&, const T&>>;

// Maps `f` over `items` in chunks of at least `min_chunk`; result k belongs to item k.
// `f` is shared by reference among the workers and must be callable from several threads.
template <class T, class F>
    requires std::invocable<const F&, const T&>
std::vector<MapResult<T, F>> map(std::span<const T> items, std::size_t min_chunk, const F& f) {
    using R = MapResult<T, F>;
    const std::size_t len = items.size();
    const ChunkPlan plan = plan_chunks(len, min_chunk, available_parallelism());
    if (plan.sequential) {
        std::vector<R> out;
        out.reserve(len);
        for (const T& item : items) out.push_back(f(item));
        return out;
    }

    std::atomic<std::size_t> claim{0};
    std::vector<Worker<R>> workers(plan.workers);
    const auto body = [&](Worker<R>& self) {
        try {
            for (std::size_t i = claim.fetch_add(1); i < plan.chunks; i = claim.fetch_add(1)) {
                const std::size_t start = plan.chunk * i;
                const std::size_t end = std::min(start + plan.chunk, len);
                Piece<R> piece{i, {}};
                piece.results.reserve(end - start);
                for (std::size_t k = start; k < end; ++k) piece.results.push_back(f(items[k]));
                self.pieces.push_back(std::move(piece));
            }
        } catch (...) {
            self.failed = true;
            self.failure = detail::describe_current_exception();
        }
    };
    for (Worker<R>& w : workers) {
        try {
            w.thread = std::thread(body, std::ref(w));
        } catch (const std::system_error&) {
            detail::stop("failed to spawn thread");
        }
    }
    return assemble(join_pieces(std::span<Worker<R>>(workers)), len);
}

template <std::ranges::contiguous_range Range, class F>
    requires(!std::same_as<std::remove_cvref_t<Range>,
                           std::span<const std::ranges::range_value_t<Range>>>)
auto map(const Range& items, std::size_t min_chunk, const F& f) {
    using T = std::ranges::range_value_t<Range>;
    return map(std::span<const T>(std::ranges::data(items), std::ranges::size(items)), min_chunk, f);
}

// The same over the indices 0 … n−1.
template <class F>
    requires std::invocable<const F&, std::size_t>
auto map_range(std::size_t n, std::size_t min_chunk, const F& f) {
    std::vector<std::size_t> indices(n);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    return map(std::span<const std::size_t>(indices), min_chunk,
               [&f](const std::size_t& i) { return f(i); });
}

}  // namespace vantrel::par
