// Time of hires_art's build of a full-screen art entry (40 × 30 tiles, 640 × 480 pixels of
// palette indices) at canvas multiples 2, 3 and 4: the second request with settled colours,
// which renders the tiles, hashes the colours and runs the indexed xBRZ. The first request
// (which only remembers the colours) is outside the timing.
//
//   vantrel_hires_bench [benchmark flags]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/hires.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace {

using namespace vantrel;

// 64 tiles of sprite-like edges: discs, diagonals and bands over a few colours each.
std::vector<CgTile> tiles() {
    std::vector<CgTile> out(64);
    for (std::size_t t = 1; t < out.size(); ++t)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int k = static_cast<int>(t);
                std::uint8_t c = static_cast<std::uint8_t>(1 + k % 5);
                if ((x - 8) * (x - 8) + (y - 8) * (y - 8) < 10 + k % 30) c = static_cast<std::uint8_t>(6 + k % 7);
                if ((x + y + k) % 11 == 0) c = 14;
                if (y > 12 - k % 4) c = static_cast<std::uint8_t>(15 + k % 3);
                out[t][static_cast<std::size_t>(y * 16 + x)] = c;
            }
    return out;
}

std::array<std::uint32_t, 256> palette() {
    std::array<std::uint32_t, 256> p{};
    for (std::uint32_t i = 1; i < 256; ++i) p[i] = (i * 0x9E3779B1u) & 0xFFFFFF;
    return p;
}

void BM_HiresFullScreen(benchmark::State& state) {
    const auto s = static_cast<std::uint64_t>(state.range(0));
    const auto bytes = write_cg_rom(tiles(), std::nullopt);
    ArtEntry art;
    art.cols = 40;
    art.rows = 30;
    for (std::size_t i = 0; i < 40 * 30; ++i) art.tiles.push_back(static_cast<std::uint16_t>(1 + (i * 7) % 63));
    const sprites::SpriteBank bank = sprites::SpriteBank::load(*CgArt::parse(bytes), {art});
    const auto colours = palette();
    const sprites::HiresKey key{0, s, std::nullopt};
    for (auto _ : state) {
        state.PauseTiming();
        sprites::HiresCache cache;
        sprites::hires_art(cache, key, art, colours, std::nullopt, bank);
        state.ResumeTiming();
        auto image = sprites::hires_art(cache, key, art, colours, std::nullopt, bank);
        if (!image) state.SkipWithError("no image built");
        benchmark::DoNotOptimize(image);
    }
    state.counters["output_mpix"] = static_cast<double>(640 * 480 * s * s) / 1e6;
}
BENCHMARK(BM_HiresFullScreen)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
