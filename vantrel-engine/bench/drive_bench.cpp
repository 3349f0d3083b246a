// Drive ticks per second over the synthetic stage, driven from Loading through every station
// to the end by the tests' driver, and the heap allocations a tick makes.
//
// Allocations are counted by replacing the global operator new of this program: the counter
// only runs inside Drive::tick, so the fixture, the driver and finish_station do not count.
// "allocs_per_tick" is the average and "max_allocs_per_tick" the largest count of one tick;
// a tick allocates its event array and whatever the rules, traffic and bonus steps add (a
// rules step's own event list, a traffic spawn), nothing per tick for the track or physics.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "drive_fixture.hpp"

namespace {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vantrel::engine {
namespace {

void BM_DriveTick(benchmark::State& state) {
    drive_fixture::DriveSetup setup;
    auto drive = std::make_unique<Drive>(setup.drive());
    std::uint64_t ticks = 0, allocs = 0, max_allocs = 0;
    for (auto _ : state) {
        Drive& d = *drive;
        if (d.phase() == DrivePhase::Arrived) {
            benchmark::DoNotOptimize(d.finish_station());
        } else if (d.phase() == DrivePhase::Cleared) {
            state.PauseTiming();
            drive = std::make_unique<Drive>(setup.drive());
            state.ResumeTiming();
            continue;
        }
        const DriveInput input = drive_fixture::driver(d);
        allocations.store(0, std::memory_order_relaxed);
        counting.store(true, std::memory_order_relaxed);
        TickOutput out = d.tick(input);
        counting.store(false, std::memory_order_relaxed);
        benchmark::DoNotOptimize(out);
        const std::uint64_t a = allocations.load(std::memory_order_relaxed);
        allocs += a;
        max_allocs = std::max(max_allocs, a);
        ++ticks;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(ticks));
    state.counters["allocs_per_tick"] = ticks == 0 ? 0.0 : static_cast<double>(allocs) / static_cast<double>(ticks);
    state.counters["max_allocs_per_tick"] = static_cast<double>(max_allocs);
}
BENCHMARK(BM_DriveTick);

}  // namespace
}  // namespace vantrel::engine

BENCHMARK_MAIN();
