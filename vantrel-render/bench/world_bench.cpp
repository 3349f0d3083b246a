// One frame of world geometry: clear, then a few thousand measured (or plain) instances of the synthetic
// models (a walled box with floor and roof, a 6 × 6 terrain tile, a single quad) spread over a
// grid with turns, the backgrounds and a track line; microseconds per frame and the heap
// allocations of each frame.
//
// Allocations are counted by replacing the global operator new of this program; the counter
// runs only around the frame, so the assets and the first frame (which sizes the lists) do not
// count. "allocs_per_frame" averages over the timed frames.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "world_scene.hpp"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// GCC pairs the inlined malloc of this operator new with the frees below and warns; they do
// match, as both sides are replaced together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel::world {
namespace {

using bench::bench_assets;
using bench::fill;

// Argument 0: instances per frame; 1: measured (1) or plain (0) instances.
void BM_FrameGeometry(benchmark::State& state) {
    const WorldAssets assets = bench_assets();
    const std::int64_t instances = state.range(0);
    const bool measured = state.range(1) != 0;
    FrameGeometry g;
    fill(g, assets, instances, measured);  // sizes every list
    std::uint64_t frames = 0;
    g_allocations.store(0);
    for (auto _ : state) {
        g_counting.store(true, std::memory_order_relaxed);
        fill(g, assets, instances, measured);
        g_counting.store(false, std::memory_order_relaxed);
        benchmark::DoNotOptimize(g.batches.data());
        ++frames;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames) * instances);
    state.counters["allocs_per_frame"] =
        frames == 0 ? 0.0 : static_cast<double>(g_allocations.load()) / static_cast<double>(frames);
    state.counters["triangles"] = static_cast<double>(triangle_count(g));
    state.counters["instances"] = static_cast<double>(g.instances);
}
BENCHMARK(BM_FrameGeometry)
    ->ArgsProduct({{1000, 4000}, {1, 0}})
    ->ArgNames({"instances", "measured"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantrel::world

BENCHMARK_MAIN();
