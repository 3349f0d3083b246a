// The GPU frame's text rasters rendered ahead on par::map's workers give the rasters a single
// thread renders. Run under ThreadSanitizer by scripts/test; not built on Windows (no
// rasteriser there).

#include <gtest/gtest.h>

#include "../screen_fonts.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// Builds the same frame with parallelism 1 and then 8, gathers the words of its text rasters in
// record order, and compares the two runs. Where a raster lies in the blob is not compared, only
// its words.
TEST(GpuFrameTextThreads, RastersRenderedAheadEqualThoseOfOneThread) {
    const auto* fonts = text::test::test_fonts().get();
    ASSERT_TRUE(fonts) << text::test::test_fonts().error();
    const auto screen = testkit::busy_screen(text::test::screen_fonts(*fonts), 2, 37);
    const auto snap = screen.layer.snapshot(*screen.bank);
    const SpriteLayer& l = snap.get();
    const ComposeTarget target{{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), 2, 0};
    const SlotDraws draws = prepare_slot_draws(l, *screen.bank, target);
    std::vector<std::vector<std::uint32_t>> texts;
    for (const std::size_t threads : {1u, 8u}) {
        const par::ScopedParallelism p(threads);
        // A new cache for each pass, so the second cannot reuse rasters made by the first.
        GpuBuildCache cache;
        const GpuFrame f = build_gpu_frame(l, *screen.bank, draws, target, cache, 0);
        const PlacedFrame placed = place_frame(f);
        std::vector<std::uint32_t> words;
        for (std::size_t r = 0; r < f.records.size(); ++r) {
            if (f.records[r][0] != static_cast<std::uint32_t>(DrawKind::Text)) continue;
            const std::uint32_t* rec = placed.records.data() + r * record_words;
            // The raster's length in words is a product: a parameter of 3 with rec[2] = 10 and
            // rec[4] = 14 gives 3 × 4 = 12. Widening the first factor keeps the product from being
            // computed in 32 bits where size_t is wider.
            const std::size_t n = std::size_t{rec[record_param + 2]} * (rec[4] - rec[2]);
            words.insert(words.end(), placed.blobs.begin() + rec[record_param + 3],
                         placed.blobs.begin() + rec[record_param + 3] + static_cast<std::ptrdiff_t>(n));
        }
        texts.push_back(std::move(words));
    }
    // Without any text records both lists would be empty and compare equal.
    EXPECT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0], texts[1]);
}

}  // namespace
}  // namespace vantrel::sprites
