// One frame of the CPU compositor on a busy synthetic screen (every family of the testkit's
// screens on one layer) at canvas multiple 4 with a wide margin: compose_full on the calling
// thread, and the same canvas cut and shared out as the retained compositor's full redraw does
// it on 8 processors (its band plan, its workers taking the bands in turn, the slot draws
// prepared once per frame). Milliseconds per frame; for the bands also the processor time of
// the preparation, of the busiest worker on its own thread, of the heaviest band and of all
// bands, and the time the workers would take on quiet cores (the frame's wall time there),
// from each band's own processor time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {
namespace {

constexpr std::size_t kScale = 4;
constexpr std::size_t kWide = 853;  // a 16:9 window 1920 pixels high

// Milliseconds of processor time the calling thread has used.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

const testkit::SynthScreen& screen() {
    static const testkit::SynthScreen s = [] {
        const auto& chain = text::builtin_chain();
        if (!chain) std::abort();
        auto renderer = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
        return testkit::busy_screen({renderer, renderer, nullptr}, kScale, kWide);
    }();
    return s;
}

void BM_ComposeFull(benchmark::State& state) {
    const auto& s = screen();
    auto canvas = s.layer.new_canvas();
    for (auto _ : state) {
        compose_full(s.layer, *s.bank, canvas);
        benchmark::DoNotOptimize(canvas.data());
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComposeFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComposeBands(benchmark::State& state) {
    const auto& s = screen();
    const SpriteLayer& l = s.layer;
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    auto canvas = l.new_canvas();
    // The retained compositor's own plan and workers for the whole canvas on this many
    // processors, as its full redraw takes them.
    const PixelRect whole{0, 0, w, h};
    const BandPlan plan = plan_bands(whole, static_cast<std::size_t>(state.range(0)));
    std::vector<double> worker_ms(plan.workers, 0.0), band_ms(plan.bands, 0.0);
    std::vector<double> free_at(plan.workers);
    double prepare_sum = 0.0, slowest_sum = 0.0, heaviest_sum = 0.0, total_sum = 0.0, quiet_sum = 0.0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        const ComposeTarget target{whole, w, h, kScale, 0};
        const SlotDraws draws = prepare_slot_draws(l, *s.bank, target);
        prepare_sum += thread_cpu_ms() - t0;
        std::fill(worker_ms.begin(), worker_ms.end(), 0.0);
        for_each_band(plan, [&](std::size_t worker, std::size_t k) {
            const double start = thread_cpu_ms();
            const std::size_t b0 = k * plan.height, b1 = std::min(b0 + plan.height, h);
            compose_band(whole, plan.height, k, w, h, kScale, l, *s.bank, draws,
                         std::span<std::uint8_t>(canvas.data() + b0 * w * 4, (b1 - b0) * w * 4));
            band_ms[k] = thread_cpu_ms() - start;
            worker_ms[worker] += band_ms[k];
        });
        slowest_sum += *std::max_element(worker_ms.begin(), worker_ms.end());
        heaviest_sum += *std::max_element(band_ms.begin(), band_ms.end());
        // On a loaded machine the workers that do run take more of the bands, so the busiest
        // worker's time grows with the load. The workers on quiet cores: each band in turn to
        // the worker that is free first, for the band's own processor time.
        std::fill(free_at.begin(), free_at.end(), 0.0);
        for (const double band : band_ms) {
            *std::min_element(free_at.begin(), free_at.end()) += band;
            total_sum += band;
        }
        quiet_sum += *std::max_element(free_at.begin(), free_at.end());
        benchmark::DoNotOptimize(canvas.data());
    }
    const auto per_frame = [&](double sum) { return sum / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)); };
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bands"] = static_cast<double>(plan.bands);
    state.counters["prepare_cpu_ms"] = per_frame(prepare_sum);
    state.counters["slowest_worker_cpu_ms"] = per_frame(slowest_sum);
    state.counters["heaviest_band_cpu_ms"] = per_frame(heaviest_sum);
    state.counters["bands_cpu_ms"] = per_frame(total_sum);
    state.counters["quiet_workers_ms"] = per_frame(quiet_sum);
}
BENCHMARK(BM_ComposeBands)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrel::sprites

BENCHMARK_MAIN();
