// The holes of a mask: background no path of background reaches from the border. Needs no
// rasteriser, so every build has it (the text audit runs on all targets).

#include <cassert>
#include <new>

#include "vantrel/text/layout.hpp"

namespace vantrel::text {

std::vector<std::uint8_t> enclosed_holes(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(width, height, &n)) throw std::bad_alloc();
    std::vector<std::uint8_t> reached(n, 0);
    // A mask shorter than its box is the caller's fault; its missing pixels read as background.
    assert(mask.size() >= n);
    const auto background = [&](std::size_t i) { return i >= mask.size() || mask[i] == 0; };
    std::vector<std::size_t> stack;
    const auto seed = [&](std::size_t i) {
        if (background(i) && !reached[i]) {
            reached[i] = 1;
            stack.push_back(i);
        }
    };
    for (std::size_t x = 0; x < width && height > 0; ++x) {
        seed(x);
        seed((height - 1) * width + x);
    }
    for (std::size_t y = 0; y < height && width > 0; ++y) {
        seed(y * width);
        seed(y * width + width - 1);
    }
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        const std::size_t x = i % width;
        const std::size_t y = i / width;
        if (x > 0) seed(i - 1);
        if (x + 1 < width) seed(i + 1);
        if (y > 0) seed(i - width);
        if (y + 1 < height) seed(i + width);
    }
    std::vector<std::uint8_t> holes(n, 0);
    for (std::size_t i = 0; i < n; ++i) holes[i] = background(i) && !reached[i] ? 1 : 0;
    return holes;
}

}  // namespace vantrel::text
