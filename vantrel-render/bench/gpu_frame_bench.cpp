// One GPU frame build of the busiest synthetic screen (every family of the testkit's screens on
// one layer) at canvas multiple 4 with a wide margin, with the build cache warm from a first
// build and the slot draws prepared once, as the retained compositor does when only the frame
// is rebuilt. Microseconds per frame.

#include <benchmark/benchmark.h>

#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {
namespace {

constexpr std::size_t kScale = 4;
constexpr std::size_t kWide = 853;  // a 16:9 window 1920 pixels high

const testkit::SynthScreen& screen() {
    static const testkit::SynthScreen s = [] {
        const auto& chain = text::builtin_chain();
        if (!chain) std::abort();
        auto renderer = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
        return testkit::busy_screen({renderer, renderer, nullptr}, kScale, kWide);
    }();
    return s;
}

void BM_BuildGpuFrameWarm(benchmark::State& state) {
    const auto& s = screen();
    const auto snap = s.layer.snapshot(*s.bank);
    const SpriteLayer& l = snap.get();
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    const ComposeTarget target{{0, 0, w, h}, w, h, kScale, 0};
    const SlotDraws draws = prepare_slot_draws(l, *s.bank, target);
    GpuBuildCache cache;
    const GpuFrame first = build_gpu_frame(l, *s.bank, draws, target, cache, 0x20304001u);
    GpuFrame last;
    for (auto _ : state) {
        last = build_gpu_frame(l, *s.bank, draws, target, cache, 0x20304001u);
        benchmark::DoNotOptimize(last.records.data());
    }
    // 1 when the last warm build equals the first: nothing was rebuilt.
    state.counters["unchanged"] = gpu_frames_equal(first, last) ? 1.0 : 0.0;
    state.counters["records"] = static_cast<double>(first.records.size());
    state.counters["blobs"] = static_cast<double>(first.blobs.size());
    state.counters["us_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildGpuFrameWarm)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace vantrel::sprites

BENCHMARK_MAIN();
