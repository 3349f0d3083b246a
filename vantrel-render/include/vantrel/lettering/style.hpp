#pragma once
// The style of a lettering raster: its fill, the outline ring around the strokes, a second ring
// around that, and a plain or swept drop shadow. A raster is a rectangle of palette indices in
// which 0 means no lettering (transparent art, or a backdrop cleared beforehand).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/lettering/grid_candidate.hpp"

namespace vantrel::lettering {

struct LetteringOutline {
    std::uint8_t colour = 0;
    std::uint8_t px = 0;  // 1 to 3 raster pixels
    bool operator==(const LetteringOutline&) const = default;
};

// A shadow pixel at p belongs to the lettering at p − (dx, dy). Swept: the lettering moved over
// every offset of the rectangle from (0, 0) to (dx, dy).
struct LetteringShadow {
    bool swept = false;
    std::int8_t dx = 0, dy = 0;
    std::uint8_t colour = 0;
    bool operator==(const LetteringShadow&) const = default;
};

// Never both a shadow and an outer ring.
struct LetteringStyle {
    std::optional<std::uint8_t> second;
    std::optional<LetteringOutline> outline;
    std::optional<LetteringOutline> outer;
    std::optional<LetteringShadow> shadow;
    std::uint8_t fill = 0;
    bool operator==(const LetteringStyle&) const = default;
};

// None when no pixel is non-zero. The pixels must number exactly width × height: anything else
// stops the program with "lettering grid size".
std::optional<LetteringStyle> detect_lettering_style(std::span<const std::uint8_t> pixels, std::size_t width,
                                                     std::size_t height);

// A raster's pixels with its size; reads outside give 0.
struct LetteringRaster {
    std::span<const std::uint8_t> pixels;
    std::size_t width = 0, height = 0;
    std::uint8_t at(std::int32_t x, std::int32_t y) const {
        if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= width || static_cast<std::size_t>(y) >= height)
            return 0;
        return pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
};

// A lettering mask (1 = lettering) with its summed-area table of (width + 1) × (height + 1)
// counts: entry (x, y) counts mask pixels left of column x and above row y.
struct LetteringMask {
    std::vector<std::uint8_t> mask;
    std::vector<std::int32_t> sums;
    std::size_t width = 0, height = 0;

    LetteringMask(std::vector<std::uint8_t> mask, std::size_t width, std::size_t height);
    bool at(std::int32_t x, std::int32_t y) const {
        if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= width || static_cast<std::size_t>(y) >= height)
            return false;
        return mask[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)] != 0;
    }
    // Mask pixels in the box spanned by two positions, both corners included, clipped.
    std::int32_t count_box(std::int32_t xa, std::int32_t ya, std::int32_t xb, std::int32_t yb) const;
};

// The shadow search of outlined lettering against the silhouette: the best (score, shadow) of
// colour s, or none.
std::optional<std::pair<float, LetteringShadow>> outlined_shadow_search(const LetteringRaster& raster,
                                                                        const LetteringMask& silhouette,
                                                                        std::size_t silhouette_pixels,
                                                                        std::uint8_t colour);

// The ring of one of the candidate colours (in preference order) around the pixels the
// predicate holds for, with its thickness; none when no candidate rings them.
std::optional<LetteringOutline> find_outline(const LetteringRaster& raster,
                                             const std::function<bool(std::int32_t, std::int32_t)>& predicate,
                                             std::span<const std::uint8_t> candidates, float threshold,
                                             std::int32_t margin);

// The offsets of the rectangle spanned by (0, 0) and (dx, dy), corners included, (0, 0) left
// out, by row from min(dy, 0) and inside a row by column from min(dx, 0).
std::vector<std::pair<std::int32_t, std::int32_t>> swept_offsets(std::int32_t dx, std::int32_t dy);

}  // namespace vantrel::lettering
