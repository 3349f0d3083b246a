// Drive ticks per second over the synthetic stage, driven from Loading through every station
// to the end by the tests' driver, and the heap allocations a tick makes.
//
// Allocations are counted by replacing the global operator new of this program
// (alloc_counter.cpp); the counter only runs inside Drive::tick, so the fixture, the driver and
// finish_station do not count. "allocs_per_tick" is the average, "max_allocs_per_tick" the
// largest count of one tick, and "silent_tick_allocs" the allocations of ticks that returned
// no events (a traffic spawn's cars, a route taken on the load tick): a tick allocates its
// event array and whatever the rules, traffic and bonus steps add, nothing for the track or
// the physics.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "alloc_counter.hpp"
#include "drive_fixture.hpp"

namespace vantrel::engine {
namespace {

void BM_DriveTick(benchmark::State& state) {
    drive_fixture::DriveSetup setup;
    auto drive = std::make_unique<Drive>(setup.drive());
    std::uint64_t ticks = 0, allocs = 0, max_allocs = 0, silent = 0;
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
        bench::reset_allocation_count();
        bench::count_allocations(true);
        TickOutput out = d.tick(input);
        bench::count_allocations(false);
        benchmark::DoNotOptimize(out);
        const std::uint64_t a = bench::allocations_counted();
        allocs += a;
        max_allocs = std::max(max_allocs, a);
        if (out.events.empty()) silent += a;
        ++ticks;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(ticks));
    state.counters["allocs_per_tick"] = ticks == 0 ? 0.0 : static_cast<double>(allocs) / static_cast<double>(ticks);
    state.counters["max_allocs_per_tick"] = static_cast<double>(max_allocs);
    state.counters["silent_tick_allocs"] = static_cast<double>(silent);
}
BENCHMARK(BM_DriveTick);

}  // namespace
}  // namespace vantrel::engine

BENCHMARK_MAIN();
