/*
 * Derives a lettering style from the palette indices of a piece of sprite art by counting pixels.
 * The border decides first whether there is a backdrop, because that colour must be out of the
 * ranking before the most frequent remaining index becomes the ink; the ink's rows then give the
 * text size. Index 0 counts as empty throughout.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/english/captions/captions.hpp"

namespace vantrel::captions {

std::uint32_t word_width(std::uint32_t kind) { return kind < 4 ? 128 : 64; }

std::optional<LetteringStyle> measure_lettering(const sprites::SpriteBank& bank, std::uint16_t art) {
    if (art & 0x8000) return std::nullopt;
    const auto image = bank.art_image(art);
    if (!image) return std::nullopt;
    const std::size_t w = image->width, h = image->height;
    const auto at = [&](std::size_t x, std::size_t y) { return image->pixels[y * w + x]; };

    // Each border pixel counts once, also where the first and last row or column coincide.
    std::array<std::uint64_t, 256> border{};
    std::uint64_t border_count = 0;
    for (std::size_t y = 0; y < h; ++y) {
        const bool full_row = y == 0 || y + 1 == h;
        for (std::size_t x = 0; x < w; ++x) {
            if (!full_row && x != 0 && x + 1 != w) continue;
            ++border[at(x, y)];
            ++border_count;
        }
    }
    std::array<std::uint64_t, 256> counts{};
    for (std::uint8_t p : image->pixels)
        if (p != 0) ++counts[p];

    LetteringStyle style;
    // A backdrop needs fewer than half of the border pixels to be 0. An 8 by 4 image has 20 border
    // pixels: 9 zeros give a backdrop, 10 do not.
    if (2 * border[0] < border_count) {
        style.has_backdrop = true;
        std::uint64_t best = 0;
        for (std::size_t i = 1; i < 256; ++i)
            if (border[i] > 0 && border[i] >= best) {  // >=: the higher index wins a tie
                best = border[i];
                style.backdrop = static_cast<std::uint8_t>(i);
            }
    }
    std::vector<std::uint8_t> colours;
    for (std::size_t i = 1; i < 256; ++i)
        if (counts[i] > 0 && !(style.has_backdrop && i == style.backdrop)) colours.push_back(static_cast<std::uint8_t>(i));
    if (colours.empty()) return std::nullopt;
    // Stable over ascending indices: the lower index stays first on equal counts.
    std::stable_sort(colours.begin(), colours.end(),
                     [&](std::uint8_t a, std::uint8_t b) { return counts[a] > counts[b]; });
    style.ink = colours[0];
    // With a backdrop no second colour is reported, so has_second and has_backdrop are never both
    // set.
    if (colours.size() >= 2 && !style.has_backdrop) {
        style.has_second = true;
        style.second = colours[1];
    }
    std::optional<std::size_t> first, last;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            if (at(x, y) == style.ink) {
                if (!first) first = y;
                last = y;
                break;
            }
    // The ink has a count above zero, so both rows are set. Ink from row 4 to row 19 spans 16 rows
    // and gives size 12.
    style.size = 0.75f * static_cast<float>(*last - *first + 1);
    style.height = static_cast<float>(h);
    return style;
}

}  // namespace vantrel::captions
