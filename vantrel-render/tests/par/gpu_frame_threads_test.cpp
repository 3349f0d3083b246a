// The GPU frame's resample rows on par::map's workers: the list table and raster do not depend
// on the number of threads. Run under ThreadSanitizer by scripts/test.

#include <gtest/gtest.h>

#include "vantrel/par/map.hpp"
#include "vantrel/sprites/gpu_frame.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

// Builds one scaled sprite's frame with one thread and then with eight, and keeps the raster and
// the resample table of each run for comparison.
TEST(GpuFrameThreads, ListTableAndRasterAreTheSameOnOneAndEightThreads) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l;
    l.scale = 3;
    l.palettes[1].set = 1;
    for (std::uint32_t i = 0; i < 256; ++i) l.palettes[1].colours[i] = i * 0x010203u;
    l.push_widget(0, {200, 200, 32, 32},
                  {WidgetKind::Sprite{1, static_cast<std::uint16_t>(testkit::screen_art::small), 1.7f, {0, 0, 32, 32}}});
    std::vector<std::vector<std::uint32_t>> rasters;
    std::vector<std::vector<ResampleList>> tables;
    for (const std::size_t threads : {1u, 8u}) {
        const par::ScopedParallelism p(threads);
        const ComposeTarget target{{0, 0, l.canvas_width(), l.canvas_height()}, l.canvas_width(), l.canvas_height(), 3, 0};
        // A fresh cache in each round makes the resample table be built again under the current
        // thread count, instead of being found from the round before.
        GpuBuildCache cache;
        const GpuFrame f = build_gpu_frame(l, *bank, prepare_slot_draws(l, *bank, target), target, cache, 0);
        ASSERT_EQ(f.records.size(), 1u);
        const PlacedFrame placed = place_frame(f);
        // With the single record checked above, its raster is the stretch of blob words between
        // the first two offsets.
        rasters.emplace_back(placed.blobs.begin() + placed.offsets[0], placed.blobs.begin() + placed.offsets[1]);
        tables.push_back(*cache.resamples.entries.at(0).second.table);
    }
    EXPECT_EQ(rasters[0], rasters[1]);
    EXPECT_EQ(tables[0], tables[1]);
    // An empty or tiny table would make the equality above prove little, so more than ten lists
    // are required.
    EXPECT_GT(tables[0].size(), 10u);
}

}  // namespace
}  // namespace vantrel::sprites
