#pragma once
// Synthetic background art for paper fills: palette-index pixels with a palette, shaped like
// the full-width backgrounds that take paper (slow colour changes down the rows, grain
// across them).

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::testkit {

struct PaperArtPicture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> pixels;       // width × height indices, row-major
    std::array<std::uint32_t, 256> palette{};  // words of the bytes B, R, G, unused
};

// A palette word of the sprite layer: the bytes B, R, G, unused.
constexpr std::uint32_t palette_word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return std::uint32_t{b} | std::uint32_t{r} << 8 | std::uint32_t{g} << 16;
}

// A vertical gradient through indices 1 … 240 plus noise of up to ±`noise` indices (a fixed
// generator seeded by `seed`), the right half a little darker than the left; the palette runs
// from a warm light colour at index 1 to a dark blue at 255, index 0 black.
PaperArtPicture gradient_paper_art(std::uint64_t width, std::uint64_t height, std::uint32_t seed,
                                   std::uint32_t noise = 6);

// The palette with every colour of indices 1 … 255 scaled by `gain` (rounded, clamped).
std::array<std::uint32_t, 256> scaled_palette(std::span<const std::uint32_t, 256> palette, double gain);

}  // namespace vantrel::testkit
