// One frame of the CPU compositor on a busy synthetic screen (every family of the testkit's
// screens on one layer) at canvas multiple 4 with a wide margin: compose_full on the calling
// thread, and the same canvas as 8 bands composed on 8 threads at once (the slot draws
// prepared once per frame, as the retained compositor does). Milliseconds per frame; for the
// bands also the processor time of the preparation and of the slowest band on its own thread,
// which on quiet cores is the frame's wall time and on a loaded machine is not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/sprites/compositor.hpp"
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
    const auto bands = static_cast<std::size_t>(state.range(0));
    const SpriteLayer& l = s.layer;
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    auto canvas = l.new_canvas();
    const std::size_t band_h = (h + bands - 1) / bands;
    std::vector<double> band_ms(bands, 0.0), band_sum(bands, 0.0);
    double prepare_sum = 0.0, slowest_sum = 0.0;
    for (auto _ : state) {
        const double t0 = thread_cpu_ms();
        const ComposeTarget target{{0, 0, w, h}, w, h, kScale, 0};
        const SlotDraws draws = prepare_slot_draws(l, *s.bank, target);
        prepare_sum += thread_cpu_ms() - t0;
        std::vector<std::jthread> workers;
        for (std::size_t k = 0; k * band_h < h; ++k) {
            const std::size_t b0 = k * band_h, b1 = std::min(b0 + band_h, h);
            std::span<std::uint8_t> rows(canvas.data() + b0 * w * 4, (b1 - b0) * w * 4);
            workers.emplace_back([&, k, rows] {
                const double start = thread_cpu_ms();
                compose_band({0, 0, w, h}, band_h, k, w, h, kScale, l, *s.bank, draws, rows);
                band_ms[k] = thread_cpu_ms() - start;
            });
        }
        workers.clear();  // joins: band_ms is complete
        slowest_sum += *std::max_element(band_ms.begin(), band_ms.end());
        for (std::size_t k = 0; k < bands; ++k) band_sum[k] += band_ms[k];
        benchmark::DoNotOptimize(canvas.data());
    }
    const auto per_frame = [&](double sum) { return sum / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)); };
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["prepare_cpu_ms"] = per_frame(prepare_sum);
    state.counters["slowest_band_cpu_ms"] = per_frame(slowest_sum);
    for (std::size_t k = 0; k < bands; ++k) state.counters["band" + std::to_string(k) + "_cpu_ms"] = per_frame(band_sum[k]);
}
BENCHMARK(BM_ComposeBands)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrel::sprites

BENCHMARK_MAIN();
