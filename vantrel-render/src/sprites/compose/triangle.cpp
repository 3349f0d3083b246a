// The triangle scan rule shared with the GPU pipeline: a pixel is covered when its centre has
// all three edge values ≥ 0; each row's covered columns are found as one run by bisection per
// edge (an edge value is monotonic along a row, even rounded, so the run equals testing every
// pixel).

#include <algorithm>
#include <cmath>

#include "vantrel/base/numeric.hpp"
#include "vantrel/sprites/compositor.hpp"

namespace vantrel::sprites {

namespace {

// Three points become a run of covered columns per row: runs does the scan and passes the row,
// first column and end column to a callback. Its callers differ in what the callback does:
// fill_triangle paints the run, triangle_row_runs packs it into a table word, and
// triangle_pixel_bounds grows a box by it. triangle_covers answers for a single pixel from the
// same edge values without scanning. The d kept beside the corners is twice the signed area.
struct Tri {
    float x0, y0, x1, y1, x2, y2, d;
};

// Edge k lies opposite corner k. Multiplying by d cancels the winding: swapping two corners flips
// both signs, so inside stays positive. For (0,0), (4,0), (0,4), d is 16 and the centre (0.5, 0.5)
// gives 192, 32 and 32.
float edge(const Tri& t, int k, float cx, float cy) {
    switch (k) {
        case 0: return ((cy - t.y1) * (t.x2 - t.x1) - (cx - t.x1) * (t.y2 - t.y1)) * t.d;
        case 1: return ((cy - t.y2) * (t.x0 - t.x2) - (cx - t.x2) * (t.y0 - t.y2)) * t.d;
        default: return ((cy - t.y0) * (t.x1 - t.x0) - (cx - t.x0) * (t.y1 - t.y0)) * t.d;
    }
}

bool passes(const Tri& t, int k, std::int64_t px, float cy) {
    return edge(t, k, static_cast<float>(px) + 0.5f, cy) >= 0.0f;
}

std::int64_t range_start(float lo, std::size_t clip_lo) {
    return std::max(static_cast<std::int64_t>(clip_lo), saturate_cast<std::int64_t>(std::floor(std::fmax(0.0f, lo))));
}
std::int64_t range_end(float hi, std::size_t clip_hi) {
    return std::min(static_cast<std::int64_t>(clip_hi), saturate_cast<std::int64_t>(std::ceil(hi)));
}

template <class F>
void runs(const std::array<Point, 3>& p, CanvasRect clip, F&& row) {
    const Tri t{p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1],
                (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1])};
    // With collinear corners the edge values would be multiplied by zero and pass the test,
    // filling the bounding box.
    if (t.d == 0.0f || std::isnan(t.d)) return;
    const std::int64_t cx0 = range_start(std::fmin(std::fmin(t.x0, t.x1), t.x2), clip.x0);
    const std::int64_t cx1 = range_end(std::fmax(std::fmax(t.x0, t.x1), t.x2), clip.x1);
    const std::int64_t ry0 = range_start(std::fmin(std::fmin(t.y0, t.y1), t.y2), clip.y0);
    const std::int64_t ry1 = range_end(std::fmax(std::fmax(t.y0, t.y1), t.y2), clip.y1);
    if (cx0 >= cx1 || ry0 >= ry1) return;
    for (std::int64_t py = ry0; py < ry1; ++py) {
        const float cy = static_cast<float>(py) + 0.5f;
        std::int64_t start = cx0, end = cx1;
        for (int k = 0; k < 3 && start < end; ++k) {
            // The search for an edge covers the full column range, not the run narrowed so far;
            // the results are then intersected through start and end.
            const std::int64_t first = cx0, last = cx1 - 1;
            const bool a = passes(t, k, first, cy), b = passes(t, k, last, cy);
            if (a && b) continue;
            // Neither end passes, so no column between them does; the empty run skips the
            // callback.
            if (!a && !b) {
                end = start;
                break;
            }
            if (a) {
                // The end is the first column that fails.
                std::int64_t lo = first, hi = last;
                // Two columns already sit next to each other, so hi is the answer. Otherwise lo
                // passes and hi fails throughout: with columns 0 to 7 passing up to 4, mid goes 3,
                // 5, 4 and hi ends at 5.
                if (last - first + 1 > 2)
                    while (hi - lo > 1) {
                        const std::int64_t mid = lo + (hi - lo) / 2;
                        (passes(t, k, mid, cy) ? lo : hi) = mid;
                    }
                end = std::min(end, hi);
            } else {
                // The start is the first column that passes.
                std::int64_t lo = first, hi = last;
                // The mirrored search: lo fails and hi passes throughout, so hi ends on the first
                // passing column.
                if (last - first + 1 > 2)
                    while (hi - lo > 1) {
                        const std::int64_t mid = lo + (hi - lo) / 2;
                        (passes(t, k, mid, cy) ? hi : lo) = mid;
                    }
                start = std::max(start, hi);
            }
        }
        if (start < end) row(static_cast<std::size_t>(py), static_cast<std::size_t>(start), static_cast<std::size_t>(end));
    }
}

}  // namespace

bool triangle_covers(const std::array<Point, 3>& p, std::size_t px, std::size_t py) {
    const Tri t{p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1],
                (p[2][1] - p[0][1]) * (p[1][0] - p[0][0]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1])};
    if (t.d == 0.0f || std::isnan(t.d)) return false;
    const float cx = static_cast<float>(px) + 0.5f, cy = static_cast<float>(py) + 0.5f;
    return edge(t, 0, cx, cy) >= 0.0f && edge(t, 1, cx, cy) >= 0.0f && edge(t, 2, cx, cy) >= 0.0f;
}

void fill_triangle(const std::array<Point, 3>& p, std::uint32_t rgba, const ComposeTarget& target,
                   std::span<std::uint8_t> canvas) {
    runs(p, target.clip, [&](std::size_t row, std::size_t first, std::size_t end) {
        // The canvas span begins at first_row, so the clip must not start above it or the
        // subtraction wraps. Row 12 with first_row 10, width 100 and first 5 lands at byte (2 *
        // 100 + 5) * 4 = 820.
        std::uint8_t* out = canvas.data() + ((row - target.first_row) * target.canvas_width + first) * 4;
        for (std::size_t x = first; x < end; ++x, out += 4) {
            out[0] = static_cast<std::uint8_t>(rgba);
            out[1] = static_cast<std::uint8_t>(rgba >> 8);
            out[2] = static_cast<std::uint8_t>(rgba >> 16);
            out[3] = static_cast<std::uint8_t>(rgba >> 24);
        }
    });
}

// Rows without coverage are not written, so the table keeps what the caller put there. Both
// columns must fit 16 bits: a run from 3 to 10 is stored as 0x000A0003.
void triangle_row_runs(const std::array<Point, 3>& p, CanvasRect clip, std::span<std::uint32_t> table,
                       std::size_t origin_row, std::size_t stride, std::size_t triangle) {
    runs(p, clip, [&](std::size_t row, std::size_t first, std::size_t end) {
        table[(row - origin_row) * stride + triangle] =
            static_cast<std::uint32_t>(first) | static_cast<std::uint32_t>(end) << 16;
    });
}

// The box in acc is extended, not replaced, so several triangles can share it; it stays untouched
// when nothing is covered.
void triangle_pixel_bounds(const std::array<Point, 3>& p, CanvasRect clip, std::optional<CanvasRect>& acc) {
    runs(p, clip, [&](std::size_t row, std::size_t first, std::size_t end) {
        const CanvasRect r{first, row, end, row + 1};
        if (!acc)
            acc = r;
        else
            acc = CanvasRect{std::min(acc->x0, r.x0), std::min(acc->y0, r.y0), std::max(acc->x1, r.x1),
                             std::max(acc->y1, r.y1)};
    });
}

}  // namespace vantrel::sprites
