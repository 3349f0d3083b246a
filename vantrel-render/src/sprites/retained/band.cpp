// One band of a damaged rectangle, composed on its own worker thread into its own rows.

#include <algorithm>
#include <cstdlib>

#include "vantrel/sprites/compositor.hpp"

namespace vantrel::sprites {

void compose_band(CanvasRect rect, std::size_t h, std::size_t k, std::size_t canvas_width,
                  std::size_t canvas_height, std::size_t scale, const SpriteLayer& layer, const SpriteBank& bank,
                  const SlotDraws& draws, std::span<std::uint8_t> band) {
    if (h == 0) std::abort();
    const std::size_t b0 = rect.y0 + k * h;
    const std::size_t b1 = std::min(b0 + h, rect.y1);
    if (b0 >= b1) return;
    if (band.size() < (b1 - b0) * canvas_width * 4) std::abort();
    for (std::size_t y = b0; y < b1; ++y) {
        std::uint8_t* row = band.data() + (y - b0) * canvas_width * 4;
        std::fill(row + rect.x0 * 4, row + rect.x1 * 4, std::uint8_t{0});
    }
    const ComposeTarget target{{rect.x0, b0, rect.x1, b1}, canvas_width, canvas_height, scale, b0};
    compose_layer(layer, bank, draws, target, band);
}

}  // namespace vantrel::sprites
