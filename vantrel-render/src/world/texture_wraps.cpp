/*
 * Tells whether a texture rectangle can repeat without a visible seam along each axis.
 * texture_region_wraps converts the rectangle to pixels, measures how much its opposite edges
 * differ, and compares that with the usual difference between neighbouring columns or rows inside
 * it. Pixel pairs count only when both are opaque. The resulting flags are what ground_part_flags
 * takes as wraps.
 */
#include "vantrel/world/texture_wraps.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "vantrel/world/ground.hpp"

namespace vantrel::world {
namespace {

// The pixel's bytes when it lies inside the page's data and is opaque, else none.
const std::uint8_t* opaque_at(const PageImage& page, std::uint32_t x, std::uint32_t y) {
    if (x >= page.width || y >= page.height) return nullptr;
    // Widened before multiplying so that a large page cannot overflow 32 bits; each pixel takes
    // four bytes.
    const std::size_t at = (std::size_t{y} * page.width + x) * 4;
    if (at + 4 > page.pixels.size()) return nullptr;
    const std::uint8_t* p = page.pixels.data() + at;
    return p[3] >= 128 ? p : nullptr;
}

float diff(const std::uint8_t* a, const std::uint8_t* b) {
    // Alpha is ignored: (10, 20, 30) against (13, 20, 36) gives 9 / 3 = 3.
    const int sum = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    return static_cast<float>(sum) / 3.0f;
}

// The mean of diff over the pairs that are both opaque, walking i over [lo, hi).
template <class Pair>
std::optional<float> mean_diff(std::uint32_t lo, std::uint32_t hi, const Pair& pair) {
    float sum = 0.0f;
    std::uint32_t n = 0;
    for (std::uint32_t i = lo; i < hi; ++i) {
        const auto [a, b] = pair(i);
        if (a == nullptr || b == nullptr) continue;
        sum += diff(a, b);
        ++n;
    }
    // No usable pair is reported as none, because 0 would read as a perfect match.
    if (n == 0) return std::nullopt;
    return sum / static_cast<float>(n);
}

float mean(const std::vector<float>& v) {
    float sum = 0.0f;
    for (float x : v) sum += x;
    // Needs a non-empty list; seamless checks that before calling.
    return sum / static_cast<float>(v.size());
}

bool seamless(std::optional<float> edge, std::uint32_t extent, const std::vector<float>& steps) {
    // The limit grows with the texture's own contrast: a mean step of 10 allows an edge difference
    // of 26. The added 6 gives nearly flat textures some tolerance, and an extent below 4 pixels
    // is rejected.
    return edge.has_value() && extent >= 4 && !steps.empty() && *edge <= 2.0f * mean(steps) + 6.0f;
}

}  // namespace

PixelSpan rect_pixels(const PageImage& page, const TexRect& rect) {
    const std::uint64_t w = page.width;
    const std::uint64_t h = page.height;
    PixelSpan s;
    // Rectangle units are 1/256 of the page and the end is exclusive. On a page 512 wide, u 64
    // with w_minus_1 63 gives pixels 128 to 256.
    s.x0 = static_cast<std::uint32_t>(w * rect.u / 256);
    // A rectangle reaching past the page is cut at its edge: u 200 with w_minus_1 99 would end at
    // 600 and stops at 512.
    s.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(w * (rect.u + rect.w_minus_1 + 1u) / 256, w));
    s.y0 = static_cast<std::uint32_t>(h * rect.v / 256);
    s.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(h * (rect.v + rect.h_minus_1 + 1u) / 256, h));
    // Keeps the end from falling below the start, so callers can subtract the two as unsigned
    // values.
    s.x1 = std::max(s.x1, s.x0);
    s.y1 = std::max(s.y1, s.y0);
    return s;
}

std::optional<float> column_step_diffs(const PageImage& page, std::uint32_t x, std::uint32_t y0,
                                       std::uint32_t y1) {
    return mean_diff(y0, y1, [&](std::uint32_t y) {
        return std::pair{opaque_at(page, x, y), opaque_at(page, x + 1, y)};
    });
}

std::vector<float> collect_column_diffs(const PageImage& page, std::uint32_t x0, std::uint32_t x1,
                                        std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> out;
    for (std::uint32_t x = x0; x < x1; ++x)
        if (const auto d = column_step_diffs(page, x, y0, y1)) out.push_back(*d);
    return out;
}

std::optional<float> row_step_diffs(const PageImage& page, std::uint32_t y, std::uint32_t x0,
                                    std::uint32_t x1) {
    return mean_diff(x0, x1, [&](std::uint32_t x) {
        return std::pair{opaque_at(page, x, y), opaque_at(page, x, y + 1)};
    });
}

std::vector<float> collect_row_diffs(const PageImage& page, std::uint32_t y0, std::uint32_t y1,
                                     std::uint32_t x0, std::uint32_t x1) {
    std::vector<float> out;
    for (std::uint32_t y = y0; y < y1; ++y)
        if (const auto d = row_step_diffs(page, y, x0, x1)) out.push_back(*d);
    return out;
}

std::uint16_t texture_region_wraps(const PageImage& page, const TexRect& rect) {
    const PixelSpan s = rect_pixels(page, rect);
    std::uint16_t flags = 0;
    if (s.x1 > s.x0) {
        // These two columns become neighbours when the texture repeats.
        const auto edge = mean_diff(s.y0, s.y1, [&](std::uint32_t y) {
            return std::pair{opaque_at(page, s.x0, y), opaque_at(page, s.x1 - 1, y)};
        });
        // Each step compares x with x + 1, so the range stops one column early: for 128 to 256 the
        // last pair is 254 and 255. Going further would bring in pixels outside the rectangle.
        if (seamless(edge, s.x1 - s.x0, collect_column_diffs(page, s.x0, s.x1 - 1, s.y0, s.y1)))
            flags |= ground::kWrapsU;
    }
    if (s.y1 > s.y0) {
        const auto edge = mean_diff(s.x0, s.x1, [&](std::uint32_t x) {
            return std::pair{opaque_at(page, x, s.y0), opaque_at(page, x, s.y1 - 1)};
        });
        // Same test for the vertical axis, with rows in place of columns; the two flags are
        // independent.
        if (seamless(edge, s.y1 - s.y0, collect_row_diffs(page, s.y0, s.y1 - 1, s.x0, s.x1)))
            flags |= ground::kWrapsV;
    }
    return flags;
}

}  // namespace vantrel::world
