// One band of a damaged rectangle, composed on its own worker thread into its own rows, and
// the redraw of a rectangle that cuts a large one into such bands.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "vantrel/par/map.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"

namespace vantrel::sprites {

namespace {

// Below this many pixels a rectangle is composed on the calling thread: starting threads
// would cost more than they save.
constexpr std::size_t band_threshold = 0x20000;
constexpr std::size_t max_bands = 8;
// A band is never thinner than this many rows.
constexpr std::size_t min_band_rows = 16;

[[noreturn]] void band_failed() {
    std::fputs("a scoped thread panicked\n", stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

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

BandPlan plan_bands(PixelRect rect, std::size_t parallelism) {
    if (rect.empty()) return {1, 0};
    const std::size_t rows = rect.y1 - rect.y0, cols = rect.x1 - rect.x0;
    std::size_t bands = 1;
    if (rows * cols >= band_threshold)
        bands = std::min(std::max<std::size_t>(std::min(parallelism, rows / min_band_rows), 1), max_bands);
    return {bands, (rows + bands - 1) / bands};
}

void RetainedCompositor::redraw_rect(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                                     PixelRect rect, std::span<std::uint8_t> canvas, std::size_t width,
                                     std::size_t height, std::size_t scale) {
    if (rect.empty()) return;
    if (rect.x1 > width || rect.y1 > height || canvas.size() < width * height * 4) std::abort();
    const BandPlan plan = plan_bands(rect, par::available_parallelism());
    const std::size_t row_bytes = width * 4;
    const auto rows_of = [&](std::size_t k) {
        const std::size_t b0 = rect.y0 + k * plan.height, b1 = std::min(b0 + plan.height, rect.y1);
        return canvas.subspan(b0 * row_bytes, (b1 - b0) * row_bytes);
    };
    if (plan.bands == 1) {
        compose_band(rect, plan.height, 0, width, height, scale, layer, bank, draws, rows_of(0));
        return;
    }
    // The bands write disjoint rows and share the layer, the bank and the draws read-only. An
    // exception never leaves its band's thread: it marks the band failed, and the program
    // stops once every band has ended.
    const std::size_t count = (rect.y1 - rect.y0 + plan.height - 1) / plan.height;
    std::vector<char> failed(count, 0);
    std::vector<std::thread> threads;
    threads.reserve(count);
    bool start_failed = false;
    for (std::size_t k = 0; k < count; ++k) {
        try {
            threads.emplace_back([&, k, band = rows_of(k)] {
                try {
                    compose_band(rect, plan.height, k, width, height, scale, layer, bank, draws, band);
                } catch (...) {
                    failed[k] = 1;
                }
            });
        } catch (...) {
            start_failed = true;
            break;
        }
    }
    for (std::thread& t : threads) t.join();
    if (start_failed || std::find(failed.begin(), failed.end(), 1) != failed.end()) band_failed();
}

}  // namespace vantrel::sprites
