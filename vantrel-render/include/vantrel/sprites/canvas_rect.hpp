#pragma once
// A rectangle of canvas pixels, ends exclusive: the one canvas rectangle of the compositors
// (clip rectangles, item bounds, damaged rectangles).

#include <algorithm>
#include <cstddef>

namespace vantrel::sprites {

struct CanvasRect {
    std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(std::size_t x, std::size_t y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    // Some pixel lies in both.
    bool overlaps(const CanvasRect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    // The pixels in both; an empty result keeps its ends ordered.
    CanvasRect meet(const CanvasRect& o) const {
        CanvasRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        r.x1 = std::max(r.x1, r.x0);
        r.y1 = std::max(r.y1, r.y0);
        return r;
    }
    bool operator==(const CanvasRect&) const = default;
};

// The retained compositor's name for it.
using PixelRect = CanvasRect;

}  // namespace vantrel::sprites
