// One band of a damaged rectangle, composed into its own rows, and the redraw of a rectangle
// that cuts a large one into such bands for worker threads to take in turn.

#include <algorithm>
#include <atomic>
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
constexpr std::size_t max_workers = 8;
constexpr std::size_t bands_per_worker = 4;
// A band is never thinner than this many rows: each band walks the whole item list and lays
// out every text it meets, whatever its height.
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
    const ComposeTarget target{{rect.x0, b0, rect.x1, b1}, canvas_width, canvas_height, scale, b0};
    clear_clip(layer, target, band);
    compose_layer(layer, bank, draws, target, band);
}

BandPlan plan_bands(PixelRect rect, std::size_t parallelism) {
    if (rect.empty()) return {1, 0, 1};
    const std::size_t rows = rect.y1 - rect.y0, cols = rect.x1 - rect.x0;
    if (rows * cols < band_threshold) return {1, rows, 1};
    const std::size_t workers = std::clamp<std::size_t>(parallelism, 1, max_workers);
    if (workers == 1) return {1, rows, 1};
    const std::size_t wanted = std::clamp<std::size_t>(rows / min_band_rows, 1, bands_per_worker * workers);
    const std::size_t height = (rows + wanted - 1) / wanted;
    const std::size_t bands = (rows + height - 1) / height;
    return {bands, height, std::min(workers, bands)};
}

void for_each_band(const BandPlan& plan, const std::function<void(std::size_t worker, std::size_t band)>& band) {
    if (plan.workers <= 1) {
        for (std::size_t k = 0; k < plan.bands; ++k) band(0, k);
        return;
    }
    // Bands are claimed in order, so the workers start on the top of the screen, where the
    // costly bands usually are, and the bands left for last, at the bottom, are the cheap ones
    // that fill in around the slowest.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    threads.reserve(plan.workers);
    bool start_failed = false;
    for (std::size_t w = 0; w < plan.workers; ++w) {
        try {
            threads.emplace_back([&, w] {
                try {
                    for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
                         k < plan.bands && !failed.load(std::memory_order_relaxed);
                         k = next.fetch_add(1, std::memory_order_relaxed))
                        band(w, k);
                } catch (...) {
                    failed.store(true, std::memory_order_relaxed);
                }
            });
        } catch (...) {
            start_failed = true;
            break;
        }
    }
    for (std::thread& t : threads) t.join();
    if (start_failed || failed.load(std::memory_order_relaxed)) band_failed();
}

void RetainedCompositor::redraw_rect(const SpriteLayer& layer, const SpriteBank& bank, const SlotDraws& draws,
                                     PixelRect rect, std::span<std::uint8_t> canvas, std::size_t width,
                                     std::size_t height, std::size_t scale) {
    if (rect.empty()) return;
    if (rect.x1 > width || rect.y1 > height || canvas.size() < width * height * 4) std::abort();
    const BandPlan plan = plan_bands(rect, par::available_parallelism());
    const std::size_t row_bytes = width * 4;
    // The bands write disjoint rows and share the layer, the bank and the draws read-only.
    for_each_band(plan, [&](std::size_t, std::size_t k) {
        const std::size_t b0 = rect.y0 + k * plan.height, b1 = std::min(b0 + plan.height, rect.y1);
        compose_band(rect, plan.height, k, width, height, scale, layer, bank, draws,
                     canvas.subspan(b0 * row_bytes, (b1 - b0) * row_bytes));
    });
}

}  // namespace vantrel::sprites
