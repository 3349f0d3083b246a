// Drawing translated parts over the RGBA canvas, the square dilation of coverage, and the
// table lookup. Integer arithmetic only: the GPU's part records compute the same bytes.

#include <algorithm>

#include "vantrel/text/translated_part.hpp"

namespace vantrel::text {
namespace {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// Palette words hold blue, red and green from the low byte; index 0 is transparent.
Colour palette_colour(std::span<const std::uint32_t, 256> palette, std::uint8_t i) {
    if (i == 0) return {};
    const std::uint32_t w = palette[i];
    // The word 0x00112233 gives r = 0x22, g = 0x11 and b = 0x33. The word's top byte is ignored,
    // and alpha is 255 for any index but 0.
    return {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w), 255};
}

// Weights the two by c, which must lie in 0 to 255, and rounds down: 100 under 200 at c = 128 is
// 38300 / 255 = 150. At 0 the result is exactly under, at 255 exactly ink.
std::uint8_t mix(std::uint8_t under, std::uint8_t ink, std::uint32_t c) {
    return static_cast<std::uint8_t>((std::uint32_t{under} * (255 - c) + std::uint32_t{ink} * c) / 255);
}

}  // namespace

// Matches only when the table number, position and size are all equal. A missing entry gives a
// null list, so callers must test before reading it.
PartList translated_parts(const TranslationTable& table, std::uint16_t tbl, std::uint8_t x, std::uint8_t y,
                          std::uint8_t w, std::uint8_t h) {
    const auto it = table.parts.find(TranslationKey{tbl, x, y, w, h});
    return it == table.parts.end() ? nullptr : it->second;
}

// The canvas may be a band of a taller picture: its first row is row top, while dx, dy and clip
// use the whole picture's coordinates. Parts are drawn in order, so a later one covers an earlier
// one.
void draw_parts(std::span<const TranslatedPart> parts, std::span<const std::uint32_t, 256> palette, std::int32_t dx,
                std::int32_t dy, std::span<std::uint8_t> canvas, std::size_t stride, std::size_t top,
                sprites::CanvasRect clip) {
    // The stride counts pixels, not bytes, and an incomplete last row is left out.
    const std::size_t rows = stride == 0 ? 0 : canvas.size() / 4 / stride;
    for (const TranslatedPart& part : parts) {
        const std::size_t w = part.area.w, h = part.area.h, n = w * h;
        // Every plane is indexed up to n - 1 below, so a part with a missing or short plane is
        // skipped whole.
        if (!part.base || !part.coverage || part.base->size() < n || part.coverage->size() < n) continue;
        // A missing or empty ink plane means that ink_index colours the whole part.
        const bool per_pixel = part.ink_plane && !part.ink_plane->empty();
        if (per_pixel && part.ink_plane->size() < n) continue;
        const Colour single = palette_colour(palette, part.ink_index);
        for (std::size_t i = 0; i < h; ++i) {
            // Signed, so that a part may start above the canvas: with dy = -5 and area.y = 2, rows
            // 0 to 2 are skipped and row 3 lands on 0. The sign is tested before the cast, which
            // would make a negative row huge.
            const std::int64_t py = std::int64_t{dy} + part.area.y + static_cast<std::int64_t>(i);
            if (py < 0) continue;
            const auto cy = static_cast<std::size_t>(py);
            // The test against top comes first, since cy - top would wrap below it.
            if (cy < top || cy - top >= rows || cy < clip.y0 || cy >= clip.y1) continue;
            for (std::size_t j = 0; j < w; ++j) {
                const std::int64_t px = std::int64_t{dx} + part.area.x + static_cast<std::int64_t>(j);
                if (px < 0) continue;
                const auto cx = static_cast<std::size_t>(px);
                if (cx >= stride || !clip.contains(cx, cy)) continue;
                const std::size_t k = i * w + j;
                const std::uint8_t b = (*part.base)[k], c = (*part.coverage)[k];
                if (b == 0 && c == 0) continue;
                const Colour ink = per_pixel ? palette_colour(palette, (*part.ink_plane)[k]) : single;
                std::uint8_t* out = canvas.data() + ((cy - top) * stride + cx) * 4;
                // A base pixel replaces what the canvas held, and only where the base is 0 does
                // the ink go over the existing pixel.
                const Colour under = b != 0 ? palette_colour(palette, b) : Colour{out[0], out[1], out[2], out[3]};
                // Over a transparent pixel the ink keeps its full colour and the coverage becomes
                // alpha, as mixing with the black stored there would darken the edge. When c is 0
                // the base is non-zero, and mix returns its colour unchanged.
                if (c == 255 || (c > 0 && under.a == 0)) {
                    out[0] = ink.r;
                    out[1] = ink.g;
                    out[2] = ink.b;
                    out[3] = c;
                } else {
                    out[0] = mix(under.r, ink.r, c);
                    out[1] = mix(under.g, ink.g, c);
                    out[2] = mix(under.b, ink.b, c);
                    out[3] = 255;
                }
            }
        }
    }
}

// Marks with 1 the pixels that have coverage of at least threshold within radius in both
// directions, working along the rows and then down the columns. Rows first to end come out as they
// would in the whole mask, so it can be built in bands. Coverage that is too short gives zeros.
std::vector<std::uint8_t> outline_mask_rows(std::span<const std::uint8_t> coverage, std::size_t width,
                                            std::size_t height, std::size_t radius, std::uint8_t threshold,
                                            std::size_t first, std::size_t end) {
    // Clamped in this order so that end - first cannot wrap: rows 12 to 20 of a height of 10
    // become the empty range at 10.
    end = std::min(end, height);
    first = std::min(first, end);
    std::vector<std::uint8_t> out(width * (end - first));
    if (coverage.size() < width * height || first == end) return out;
    // Only the rows the square reaches from [first, end) are dilated along the row.
    const std::size_t r0 = first > radius ? first - radius : 0;
    // Written as a subtraction so that a huge radius cannot overflow the test. With height 10,
    // rows 4 to 6 and radius 2, the range read is 2 to 8.
    const std::size_t r1 = height - end > radius ? end + radius : height;
    std::vector<std::uint8_t> rows(width * (r1 - r0));
    std::vector<std::size_t> prefix(width + 1);
    for (std::size_t y = r0; y < r1; ++y) {
        // prefix[x] counts the pixels left of x that reach the threshold, so two entries that
        // differ mean a hit between them, whatever the radius.
        for (std::size_t x = 0; x < width; ++x) prefix[x + 1] = prefix[x] + (coverage[y * width + x] >= threshold ? 1 : 0);
        std::uint8_t* marked = rows.data() + (y - r0) * width;
        for (std::size_t x = 0; x < width; ++x)
            marked[x] = prefix[std::min(x + radius + 1, width)] > prefix[x > radius ? x - radius : 0];
    }
    // Down the columns all at once, row after row: per column the count of marked rows in
    // [y − radius, y + radius], which gains the row entering the window and loses the one
    // leaving it (rows in order, where a pass down each column in turn would stride the raster).
    std::vector<std::uint32_t> count(width, 0);
    // Stops one row short of the first window, because the loop below adds row first + radius
    // itself. For rows 4 to 6 and radius 2, rows 2 to 5 are counted here, and row 6 enters at y =
    // 4.
    for (std::size_t y = r0; y < std::min(first + radius, r1); ++y)
        for (std::size_t x = 0; x < width; ++x) count[x] += rows[(y - r0) * width + x];
    for (std::size_t y = first; y < end; ++y) {
        if (y + radius < r1) {
            const std::uint8_t* entering = rows.data() + (y + radius - r0) * width;
            for (std::size_t x = 0; x < width; ++x) count[x] += entering[x];
        }
        // Only rows that were counted may leave, or the unsigned count would wrap. In the same
        // example nothing leaves at y = 4, and row 2 leaves at y = 5.
        if (y > radius && y - radius - 1 >= r0) {
            const std::uint8_t* leaving = rows.data() + (y - radius - 1 - r0) * width;
            for (std::size_t x = 0; x < width; ++x) count[x] -= leaving[x];
        }
        std::uint8_t* o = out.data() + (y - first) * width;
        for (std::size_t x = 0; x < width; ++x) o[x] = count[x] != 0;
    }
    return out;
}

std::vector<std::uint8_t> outline_masks(std::span<const std::uint8_t> coverage, std::size_t width, std::size_t height,
                                        std::size_t radius, std::uint8_t threshold) {
    return outline_mask_rows(coverage, width, height, radius, threshold, 0, height);
}

}  // namespace vantrel::text
