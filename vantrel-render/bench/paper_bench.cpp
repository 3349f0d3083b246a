// Speed of paper fills on art of the full design size (640 × 480) with the game's parameters
// (256, 480, 128, 24, 1, 12) at a margin of 128: a build that makes its margin tables, a build
// that finds them cached (a new palette), and one re-tint of a model for a faded palette.
//
//   vantrel_paper_bench [benchmark flags]
//
// Builds run on several threads: read the wall-clock ("real") times.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/paper/paper_fill.hpp"

namespace {

using namespace vantrel::paper;

constexpr PaperParams kGame{256, 480, 128, 24, 1, 12};
constexpr std::uint64_t kWidth = 640, kHeight = 480, kMargin = 128;

struct Art {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint32_t, 256> palette{};
    std::array<std::uint32_t, 256> faded{};
};

// Rows darkening downwards with grain, as the backgrounds that take paper look; the faded
// palette is every colour at 70 %. Palette words hold B, R, G.
const Art& art() {
    static const Art made = [] {
        Art a;
        const auto word = [](std::uint32_t r, std::uint32_t g, std::uint32_t b) { return b | r << 8 | g << 16; };
        for (std::uint32_t i = 1; i < 256; ++i) {
            const std::uint32_t r = 250 - i * 200 / 255, g = 235 - i * 170 / 255, b = 200 - i * 80 / 255;
            a.palette[i] = word(r, g, b);
            a.faded[i] = word(r * 7 / 10, g * 7 / 10, b * 7 / 10);
        }
        std::uint32_t seed = 99;
        for (std::uint64_t y = 0; y < kHeight; ++y)
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                seed = seed * 1103515245u + 12345u;
                a.pixels.push_back(static_cast<std::uint8_t>(1 + y * 230 / kHeight + (seed >> 16) % 13));
            }
        return a;
    }();
    return made;
}

PaperModel build() {
    return build_paper_fill(0, kGame, {kWidth, kHeight, art().pixels}, art().palette, kMargin);
}

void build_paper_fill_cold(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        clear_margin_cache();
        state.ResumeTiming();
        benchmark::DoNotOptimize(build());
    }
}
BENCHMARK(build_paper_fill_cold)->Unit(benchmark::kMillisecond)->UseRealTime();

void build_paper_fill_cached_tables(benchmark::State& state) {
    clear_margin_cache();
    benchmark::DoNotOptimize(build());
    for (auto _ : state) benchmark::DoNotOptimize(build());
}
BENCHMARK(build_paper_fill_cached_tables)->Unit(benchmark::kMillisecond)->UseRealTime();

// One call that re-tints: the model is reset to its exact state outside the timing.
void refresh_paper_model_retint(benchmark::State& state) {
    const PaperModel built = build();
    PaperModel m = built;
    const PaperRefresh check = refresh_paper_model(m, art().faded);
    if (!check.usable || !check.fill) return state.SkipWithError("the faded palette was refused");
    for (auto _ : state) {
        state.PauseTiming();
        m = built;
        state.ResumeTiming();
        benchmark::DoNotOptimize(refresh_paper_model(m, art().faded));
    }
}
BENCHMARK(refresh_paper_model_retint)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
