// The retained compositor on a busy synthetic screen (every family of the testkit's screens on
// one layer) at canvas multiple 4, with one sprite moving a design pixel a frame: the partial
// redraw it makes of the damaged rectangles, against the full redraw it makes when the frame
// also shakes (the shake toggling between 0 and 1 forces the whole canvas every frame).
// Milliseconds per frame, the processor time of all the frame's threads, and KiB per frame the
// overlay would upload. The compositor shares large redraws out as on 8 processors, whatever
// this machine lets the process use.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "vantrel/par/map.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/synth_screens.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::sprites {
namespace {

constexpr std::size_t kScale = 4;
constexpr std::size_t kSlot = 120;  // a slot the busy screen leaves free

testkit::SynthScreen screen() {
    const auto& chain = text::builtin_chain();
    if (!chain) std::abort();
    auto renderer = std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain));
    auto s = testkit::busy_screen({renderer, renderer, nullptr}, kScale, 0);
    Slot& sprite = s.layer.slots[kSlot];
    sprite.tbl = testkit::screen_art::small;
    sprite.x = 200;
    sprite.y = 240;
    sprite.pal = 1;
    sprite.layer = 0;
    return s;
}

std::uint64_t upload_bytes(const CanvasDirty& dirty, std::uint64_t w, std::uint64_t h) {
    switch (dirty.kind) {
        case CanvasDirty::Kind::Clean:
            return 0;
        case CanvasDirty::Kind::Whole:
            return w * h * 4;
        case CanvasDirty::Kind::Rects:
            break;
    }
    std::uint64_t bytes = 0;
    for (const PixelRect& r : dirty.rects) bytes += std::uint64_t{r.x1 - r.x0} * (r.y1 - r.y0) * 4;
    return bytes;
}

// Milliseconds of processor time used by every thread of the process.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void run(benchmark::State& state, bool shake) {
    const par::ScopedParallelism processors(8);
    auto s = screen();
    RetainedCompositor c(s.layer.canvas_width(), s.layer.canvas_height());
    c.set_gpu(false);
    c.compose(s.layer, *s.bank, 0);
    (void)c.take_dirty();
    std::uint64_t uploaded = 0;
    std::int16_t step = 1;
    const double cpu0 = process_cpu_ms();
    for (auto _ : state) {
        Slot& sprite = s.layer.slots[kSlot];
        if (sprite.x >= 400 || sprite.x <= 100) step = static_cast<std::int16_t>(-step);
        sprite.x = static_cast<std::int16_t>(sprite.x + step);
        if (shake) s.layer.shake[0] = static_cast<std::int8_t>(1 - s.layer.shake[0]);
        c.compose(s.layer, *s.bank, 0);
        uploaded += upload_bytes(c.take_dirty(), c.width(), c.height());
        benchmark::DoNotOptimize(c.canvas().data());
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["cpu_ms_per_frame"] =
        (process_cpu_ms() - cpu0) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["upload_kib_per_frame"] =
        benchmark::Counter(static_cast<double>(uploaded) / 1024.0, benchmark::Counter::kAvgIterations);
}

void BM_RetainedPartial(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_RetainedPartial)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RetainedFull(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_RetainedFull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vantrel::sprites

BENCHMARK_MAIN();
