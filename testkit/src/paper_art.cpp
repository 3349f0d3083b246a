/*
 * Makes synthetic indexed pictures with a vertical colour gradient, and rescales palettes. Palette
 * entries 1 to 255 form a ramp from light to dark and each pixel is an index into it, while index
 * 0 stays outside both the ramp and the scaling. The noise comes from a seeded generator, so equal
 * arguments give equal pictures.
 */
#include "vantrel/testkit/paper_art.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace vantrel::testkit {

PaperArtPicture gradient_paper_art(std::uint64_t width, std::uint64_t height, std::uint32_t seed,
                                   std::uint32_t noise) {
    PaperArtPicture art;
    art.width = width;
    art.height = height;
    for (int i = 1; i < 256; ++i) {
        // Integer steps keep each channel in byte range: i = 1 gives 250, 235, 200 and i = 255
        // gives 50, 65, 120.
        const int r = 250 - i * 200 / 255, g = 235 - i * 170 / 255, b = 200 - i * 80 / 255;
        art.palette[static_cast<std::size_t>(i)] =
            palette_word(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
    }
    std::mt19937 rng(seed);
    art.pixels.reserve(width * height);
    const int spread = static_cast<int>(noise);
    for (std::uint64_t y = 0; y < height; ++y) {
        // Rows run from index 1 at the top to 240 at the bottom; the height test avoids dividing
        // by zero for a one-row picture.
        const int row = 1 + static_cast<int>(height > 1 ? y * 239 / (height - 1) : 0);
        for (std::uint64_t x = 0; x < width; ++x) {
            const int shade = x >= width / 2 ? 8 : 0;
            // For noise 3 the remainder is 0 to 6, so grain is -3 to 3.
            const int grain = spread == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(2 * spread + 1)) - spread;
            art.pixels.push_back(static_cast<std::uint8_t>(std::clamp(row + shade + grain, 1, 255)));
        }
    }
    return art;
}

std::array<std::uint32_t, 256> scaled_palette(std::span<const std::uint32_t, 256> palette, double gain) {
    std::array<std::uint32_t, 256> out{};
    const auto scale = [gain](std::uint32_t byte) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(static_cast<double>(byte) * gain), 0L, 255L));
    };
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t w = palette[i];
        out[i] = scale(w & 0xFF) | scale((w >> 8) & 0xFF) << 8 | scale((w >> 16) & 0xFF) << 16 | (w & 0xFF00'0000u);
    }
    // The loop scaled entry 0 too, so its original value is put back.
    out[0] = palette[0];
    return out;
}

}  // namespace vantrel::testkit
