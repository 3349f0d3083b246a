// Whole = clipped = banded: a screen composed in one call, by random rectangles, and by band
// splits on several threads at once gives the same bytes. Run under ThreadSanitizer by
// scripts/test.

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "../screen_fonts.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// Holds one prepared screen with its reference picture. The slot draws are prepared once here, for
// the full canvas, and both tests reuse them for every smaller clip or band, so they must suit any
// part of the canvas.
struct Screen {
    testkit::SynthScreen screen;
    std::vector<std::uint8_t> whole;
    SlotDraws draws;
    ComposeTarget target;
};

Screen prepared(std::size_t s, std::size_t wide) {
    const auto* fonts = text::test::test_fonts().get();
    if (!fonts) throw std::runtime_error(text::test::test_fonts().error());
    Screen out{testkit::busy_screen(text::test::screen_fonts(*fonts), s, wide), {}, {}, {}};
    const SpriteLayer& l = out.screen.layer;
    out.whole = l.new_canvas();
    compose_full(l, *out.screen.bank, out.whole);
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    out.target = {{0, 0, w, h}, w, h, s, 0};
    out.draws = prepare_slot_draws(l, *out.screen.bank, out.target);
    return out;
}

// Taking the remainder by w + 1 and h + 1 lets an edge lie on the far border. The rectangle is
// half open, so equal edges give an empty one, which must compose to no change. For example, draws
// of 7 and 3 for x become the columns 3 to 6.
CanvasRect random_rect(std::mt19937& rng, std::size_t w, std::size_t h) {
    std::size_t x0 = rng() % (w + 1), x1 = rng() % (w + 1), y0 = rng() % (h + 1), y1 = rng() % (h + 1);
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    return {x0, y0, x1, y1};
}

TEST(ComposeThreads, RandomRectanglesComposedAgainGiveTheWholeCanvas) {
    Screen sc = prepared(2, 37);
    const SpriteLayer& l = sc.screen.layer;
    std::mt19937 rng(2027);
    auto canvas = sc.whole;
    for (int k = 0; k < 24; ++k) {
        const CanvasRect r = random_rect(rng, sc.target.canvas_width, sc.target.canvas_height);
        // The rectangle's four bytes per pixel go back to zero, so that its correct contents can
        // come only from the compose below and not from the copied canvas.
        for (std::size_t y = r.y0; y < r.y1; ++y)
            std::fill(canvas.begin() + (y * sc.target.canvas_width + r.x0) * 4,
                      canvas.begin() + (y * sc.target.canvas_width + r.x1) * 4, std::uint8_t{0});
        ComposeTarget t = sc.target;
        t.clip = r;
        compose_layer(l, *sc.screen.bank, sc.draws, t, canvas);
        // The comparison takes in the entire canvas, so a write outside the rectangle fails too.
        // The canvas then carries over into the next round.
        ASSERT_EQ(canvas, sc.whole) << r.x0 << ',' << r.y0 << ' ' << r.x1 << ',' << r.y1;
    }
}

TEST(ComposeThreads, BandsOnSeveralThreadsGiveTheWholeCanvas) {
    for (const auto& [s, wide] : {std::pair<std::size_t, std::size_t>{1, 0}, {3, 101}}) {
        Screen sc = prepared(s, wide);
        const SpriteLayer& l = sc.screen.layer;
        const std::size_t w = sc.target.canvas_width, h = sc.target.canvas_height;
        std::mt19937 rng(static_cast<std::uint32_t>(s));
        for (int k = 0; k < 6; ++k) {
            CanvasRect r = random_rect(rng, w, h);
            if (k == 0) r = {0, 0, w, h};
            const std::size_t rows = r.y1 - r.y0;
            const std::size_t bands = 1 + rng() % 8;
            // Rounding up covers every row: 10 rows in 4 bands give a height of 3 and bands of 3,
            // 3, 3 and 1. There can be fewer bands than asked for, as 9 rows in 8 bands give a
            // height of 2 and five bands.
            const std::size_t band_h = std::max<std::size_t>(1, (rows + bands - 1) / bands);
            auto canvas = sc.whole;
            // The bands' rows of the rectangle start out as rubbish, which each band clears.
            for (std::size_t y = r.y0; y < r.y1; ++y)
                for (std::size_t x = r.x0; x < r.x1; ++x) canvas[(y * w + x) * 4 + 1] ^= 0x5A;
            {
                // The threads join when this vector goes out of scope, which must happen before
                // the canvas is compared.
                std::vector<std::jthread> workers;
                for (std::size_t b = 0; b * band_h < rows; ++b) {
                    const std::size_t b0 = r.y0 + b * band_h, b1 = std::min(b0 + band_h, r.y1);
                    // Each worker gets the full-width rows of its own band, and no two spans
                    // overlap. The span begins at row b0, not at the top of the canvas.
                    std::span<std::uint8_t> rows_of(canvas.data() + b0 * w * 4, (b1 - b0) * w * 4);
                    // The band number and span are copied because they change with each turn of
                    // the loop. What is captured by reference outlives the join.
                    workers.emplace_back([&, b, rows_of] {
                        compose_band(r, band_h, b, w, h, s, l, *sc.screen.bank, sc.draws, rows_of);
                    });
                }
            }
            ASSERT_EQ(canvas, sc.whole) << s << ": " << r.x0 << ',' << r.y0 << ' ' << r.x1 << ',' << r.y1 << " in "
                                        << bands;
        }
    }
}

}  // namespace
}  // namespace vantrel::sprites
