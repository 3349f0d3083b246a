// The texture-pack upscale at its usual size: 64 pages of 256 × 256 texels, each cut into its
// whole-page tile and eight texture rectangles (2-texel padding), upscaled ×4 by xBRZ on the
// thread pool. Prints tiles per second of the batch upscale and the pool's worker count (the
// hardware threads; run it under taskset to measure fewer cores).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "upscale/texture_pack.hpp"
#include "upscale/chunked_map.hpp"
#include "vantrel/formats/texture_rom.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::tools::upscale;

constexpr int kPages = 64;
constexpr std::uint16_t kSide = 256;

// Smooth gradients with blocky detail and a transparent band, like painted texture art.
TexPage bench_page(unsigned seed) {
    std::mt19937 rng(seed);
    TexPage p;
    p.width = p.height = kSide;
    p.texels.resize(std::size_t{kSide} * kSide);
    for (std::uint32_t y = 0; y < kSide; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const std::uint32_t block = (x / 8 + y / 8 + seed) % 5;
            const std::uint16_t r = static_cast<std::uint16_t>((x / 8 + block * 3) & 31);
            const std::uint16_t g = static_cast<std::uint16_t>((y / 4 + block * 7) & 63);
            const std::uint16_t b = static_cast<std::uint16_t>((seed + (x ^ y) / 16) & 31);
            p.texels[y * kSide + x] = (x + y) % 61 == 0 ? 0 : static_cast<std::uint16_t>(r << 11 | g << 5 | b);
        }
    if (rng() % 2) p.texels[0] = 0;
    return p;
}

}  // namespace

int main() {
    std::vector<TexRect> rects;
    for (std::uint8_t k = 0; k < 8; ++k)
        rects.push_back({k, 0, static_cast<std::uint8_t>(k * 32), static_cast<std::uint8_t>(k * 16),
                         static_cast<std::uint8_t>(31 + k * 8), static_cast<std::uint8_t>(63 + k * 4)});
    std::vector<PageTile> tiles;
    for (int p = 0; p < kPages; ++p) {
        const TexPage page = bench_page(static_cast<unsigned>(p));
        const std::vector<std::uint8_t> rgba = expand_texels(page);
        for (const TileRect& r : page_tile_rects(rects, 0, kSide, kSide))
            tiles.push_back(cut_page_tile(rgba, kSide, kSide, r, 2, 0, static_cast<std::size_t>(p)));
    }
    std::vector<const PageTile*> refs;
    std::uint64_t texels = 0;
    for (const PageTile& t : tiles) {
        refs.push_back(&t);
        texels += std::uint64_t{t.padded_width} * t.padded_height;
    }

    UpscaleOptions options;
    options.method = {Xbrz{}};
    options.scale = 4;
    const auto start = std::chrono::steady_clock::now();
    auto pictures = upscale_page(options, refs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!pictures) {
        fmt::print(stderr, "{}\n", pictures.error().long_form());
        return 1;
    }
    fmt::print("{} pages, {} tiles, {:.1f} Mtexels in; xbrz x4 on {} workers: {:.3f} s, {:.1f} tiles/s, "
               "{:.2f} Mtexels/s in\n",
               kPages, tiles.size(), static_cast<double>(texels) / 1e6, chunked_map_workers(), seconds,
               static_cast<double>(tiles.size()) / seconds, static_cast<double>(texels) / 1e6 / seconds);
    return 0;
}
