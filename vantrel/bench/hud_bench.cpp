// The stage HUD's per-tick step and the needle's per-frame interpolation on the synthetic
// stage: ticks per second and heap allocations per tick, counted by the engine benchmarks'
// allocation counter. A tick clears the layer and steps the HUD with a view that moves (speed,
// distance, clocks, a hint and a speed limit now and then), as a run does.
//
//   vantrel_hud_bench [ticks]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alloc_counter.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/hud/hud.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

// Times the HUD without a window by feeding it a made-up drive. Setup builds the synthetic
// executable, makes the HUD from it, installs the palettes and resets the layer, all before
// counting starts. Each pass of the loop then changes the view, measures one tick, and measures
// two needle interpolations separately. The samples are sorted at the end for the median and the
// 99th percentile, and one table row is printed.
int main(int argc, char** argv) {
    using namespace vantrel;
    using engine::DriveEvent;
    // Text that is not a number parses as 0 and is raised to 1, so the loop runs at least once and
    // the percentile lookups have a sample to read.
    const long ticks = argc > 1 ? std::max(1L, std::strtol(argv[1], nullptr, 10)) : 20000;
    const testkit::BuiltExe built = testkit::synthetic_game().exe.build();
    const auto pe = PeImage::parse(built.bytes());
    if (!pe) return 1;
    auto made = hud::Hud::make(*pe, 0, 0);
    if (!made) {
        std::fprintf(stderr, "%s\n", hud::to_string(made.error()).c_str());
        return 1;
    }
    hud::Hud& h = *made;
    sprites::SpriteLayer layer;
    if (!hud::install_palettes(*pe, layer)) return 1;
    h.reset(layer);
    hud::DriveView view;
    view.raw_phase = 2;
    view.phase = engine::DrivePhase::Driving;
    view.running = 1;
    view.stop_flags = {true, true, true, true};
    view.results = {1, 2, 1, 2};
    view.next_stop = 1;
    hud::HudTickInput input;
    input.restart = true;
    input.tolerance = 5;
    hud::Speedometer meter;
    // The event lists are built once, outside the loop, so their own allocations stay out of the
    // counts.
    const std::vector<DriveEvent> none;
    const std::vector<DriveEvent> hint{DriveEvent::HintShown{3, 60, 0, 0, false}};
    const std::vector<DriveEvent> limit{DriveEvent::SpeedLimit{60, 0, 0}};

    std::vector<double> tick_us, frame_us;
    std::uint64_t tick_allocs = 0, tick_alloc_max = 0, frame_allocs = 0;
    for (long t = 0; t < ticks; ++t) {
        view.clock = static_cast<std::int32_t>(30 * 3600 + t);
        // Speed climbs from 0.0 to 129.9 in steps of 0.1 and drops back to 0 every 1300 ticks, so
        // the meter also sees one large fall.
        view.speed = static_cast<float>(t % 1300) / 10.0f;
        view.progress = static_cast<float>(t) * 0.5f;
        view.dist_to_stop = 2000.0f - static_cast<float>(t % 2000);
        view.dist_to_stop_r = static_cast<std::int32_t>(view.dist_to_stop);
        view.remaining = 120 - static_cast<std::int32_t>(t % 120);
        // Binds to one of the three lists without copying it. Hints fall on ticks 10, 610 and so
        // on, limits on 20, 920 and so on; the two never meet, since 600 and 900 share the factor
        // 300 and the offsets differ by 10.
        const std::vector<DriveEvent>& events = t % 600 == 10 ? hint : t % 900 == 20 ? limit : none;
        const float before = meter.current;
        bench::reset_allocation_count();
        bench::count_allocations(true);
        const auto t0 = std::chrono::steady_clock::now();
        layer.clear();
        h.tick(view, input, events, layer);
        meter.set_speed(before, view.speed, layer);
        const auto t1 = std::chrono::steady_clock::now();
        // Counting stops before the sample is stored, because growing tick_us would otherwise be
        // charged to the HUD.
        bench::count_allocations(false);
        const std::uint64_t a = bench::allocations_counted();
        tick_allocs += a;
        tick_alloc_max = std::max(tick_alloc_max, a);
        tick_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        // Only the first tick is a restart; the others measure steady running.
        input.restart = false;
        // Two presented frames a tick.
        bench::reset_allocation_count();
        bench::count_allocations(true);
        const auto f0 = std::chrono::steady_clock::now();
        meter.interpolate_needle(0.25f, layer);
        meter.interpolate_needle(0.75f, layer);
        const auto f1 = std::chrono::steady_clock::now();
        bench::count_allocations(false);
        frame_allocs += bench::allocations_counted();
        // Halved because the span covers two calls, which is also why the allocation mean below
        // divides by 2n.
        frame_us.push_back(std::chrono::duration<double, std::micro>(f1 - f0).count() / 2.0);
    }
    std::sort(tick_us.begin(), tick_us.end());
    std::sort(frame_us.begin(), frame_us.end());
    const auto n = static_cast<double>(ticks);
    double total = 0;
    for (double v : tick_us) total += v;
    std::printf("ticks  us/tick(median)  us/tick(p99)  ticks/s(mean)  allocs/tick(mean)  allocs/tick(max)  us/needle(median)  allocs/needle(mean)\n");
    // With 20000 ticks the sorted samples at 10000 and 19800 are printed. The rate is n over the
    // summed tick time in seconds, so needle time and loop overhead are not in it.
    std::printf("%5ld  %15.2f  %12.2f  %13.0f  %17.3f  %16llu  %17.3f  %19.3f\n", ticks, tick_us[tick_us.size() / 2],
                tick_us[tick_us.size() * 99 / 100], n / (total / 1e6), static_cast<double>(tick_allocs) / n,
                static_cast<unsigned long long>(tick_alloc_max), frame_us[frame_us.size() / 2],
                static_cast<double>(frame_allocs) / (2.0 * n));
    return 0;
}
