// Speed of TextRenderer::raster with the built-in font: a cache hit, and a miss that lays out
// 20 characters in a 300 × 40 box, per call.
//
//   vantrel_text_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>

#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace {

using vantrel::text::FontChain;
using vantrel::text::TextRenderer;

constexpr const char* kText = "Next stop: Shinjuku.";  // 20 characters

std::shared_ptr<const FontChain> builtin() {
    const auto& chain = vantrel::text::builtin_chain();
    if (!chain) return nullptr;
    return std::make_shared<FontChain>(*chain);
}

void raster_hit(benchmark::State& state) {
    auto font = builtin();
    if (!font) return state.SkipWithError(vantrel::text::builtin_chain().error().c_str());
    const TextRenderer renderer(font);
    benchmark::DoNotOptimize(renderer.raster(kText, 300, 40, std::nullopt, 1, false));
    for (auto _ : state) benchmark::DoNotOptimize(renderer.raster(kText, 300, 40, std::nullopt, 1, false));
}
BENCHMARK(raster_hit);

// Every call is a new key: a cap height far above what the box allows, so the layout is the same
// work each time, with fresh bits. The renderer is replaced now and then (outside the timing)
// so the cache does not grow without end.
void raster_miss(benchmark::State& state) {
    auto font = builtin();
    if (!font) return state.SkipWithError(vantrel::text::builtin_chain().error().c_str());
    auto renderer = std::make_unique<TextRenderer>(font);
    std::uint32_t bits = std::bit_cast<std::uint32_t>(1000.0f);
    std::uint32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer->raster(kText, 300, 40, std::bit_cast<float>(bits++), 1, false));
        if (++n % 1024 == 0) {
            state.PauseTiming();
            renderer = std::make_unique<TextRenderer>(font);
            state.ResumeTiming();
        }
    }
}
BENCHMARK(raster_miss);

}  // namespace

BENCHMARK_MAIN();
