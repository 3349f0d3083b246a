#pragma once
// A rectangle of canvas pixels, ends exclusive.

#include <cstddef>

namespace vantrel::sprites {

struct CanvasRect {
    std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(std::size_t x, std::size_t y) const { return x0 <= x && x < x1 && y0 <= y && y < y1; }
    bool operator==(const CanvasRect&) const = default;
};

}  // namespace vantrel::sprites
