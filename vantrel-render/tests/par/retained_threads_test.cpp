// The retained compositor's bands: how a damaged rectangle is cut for a given processor count,
// and that rectangles redrawn in bands on several threads, alone or frame after frame, give
// the bytes of one whole compose. Run under ThreadSanitizer by scripts/test.

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vantrel/par/map.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/retained.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

TEST(RetainedThreads, LargeRectanglesAreCutIntoFourBandsPerWorkerOfSixteenRowsOrMore) {
    struct Case {
        PixelRect rect;
        std::size_t parallelism;
        BandPlan plan;
    };
    const Case cases[] = {
        {{0, 0, 256, 511}, 8, {1, 511, 1}},        // 130816 pixels: below the threshold
        {{0, 0, 256, 512}, 8, {32, 16, 8}},
        {{0, 0, 256, 512}, 3, {12, 43, 3}},        // ceil(512 / 12)
        {{0, 0, 256, 512}, 1, {1, 512, 1}},
        {{0, 0, 256, 512}, 64, {32, 16, 8}},       // never more than 8 workers
        {{0, 0, 4265, 1920}, 8, {32, 60, 8}},      // the whole canvas at multiple 4, 853 wide
        {{0, 0, 4096, 619}, 8, {31, 20, 8}},       // 32 bands of ceil(619 / 32) rows need only 31
        {{10, 20, 8202, 36}, 8, {1, 16, 1}},       // 16 rows: one band of 16
        {{0, 0, 4096, 47}, 8, {2, 24, 2}},         // 47 / 16 = 2 bands at most, so 2 workers
        {{0, 100, 1000, 231}, 8, {1, 131, 1}},     // 131000 pixels
        {{0, 100, 1001, 231}, 8, {8, 17, 8}},      // 131131 pixels; 131 / 16 = 8
        {{5, 5, 5, 900}, 8, {1, 0, 1}},            // empty
    };
    for (const Case& k : cases)
        EXPECT_EQ(plan_bands(k.rect, k.parallelism), k.plan)
            << k.rect.x1 - k.rect.x0 << " x " << k.rect.y1 - k.rect.y0 << " on " << k.parallelism;
}

TEST(RetainedThreads, EveryBandIsComposedOnceByOneOfThePlannedWorkers) {
    const BandPlan plans[] = {{1, 16, 1}, {2, 24, 2}, {31, 20, 8}, {32, 60, 8}, {12, 43, 3}};
    for (const BandPlan& plan : plans) {
        std::vector<std::atomic<int>> calls(plan.bands);
        std::vector<std::atomic<std::size_t>> by(plan.bands);
        for_each_band(plan, [&](std::size_t worker, std::size_t k) {
            calls[k].fetch_add(1);
            by[k].store(worker);
        });
        for (std::size_t k = 0; k < plan.bands; ++k) {
            EXPECT_EQ(calls[k].load(), 1) << plan.bands << " bands, band " << k;
            EXPECT_LT(by[k].load(), plan.workers) << plan.bands << " bands, band " << k;
        }
    }
}

// Without renderers (the Windows build has no rasteriser): its text and legend widgets
// compose as nothing, everything else is there.
testkit::SynthScreen busy(std::size_t s, std::size_t wide) { return testkit::busy_screen({}, s, wide); }

TEST(RetainedThreads, RedrawingARectangleInBandsTouchesItsRectangleOnly) {
    const auto screen = busy(2, 37);
    const SpriteLayer& l = screen.layer;
    const std::size_t w = l.canvas_width(), h = l.canvas_height();
    const ComposeTarget target = testkit::whole_canvas(l);
    const SlotDraws draws = prepare_slot_draws(l, *screen.bank, target);
    auto whole = l.new_canvas();
    compose_full(l, *screen.bank, whole);
    const PixelRect rects[] = {{0, 0, w, h}, {13, 7, 600, 900}, {300, 100, 1000, 287}};
    for (const std::size_t processors : {1u, 2u, 3u, 8u, 64u}) {
        const par::ScopedParallelism injected(processors);
        for (const PixelRect& r : rects) {
            // Every byte starts as rubbish: inside the rectangle it must become the compose,
            // outside it must stay.
            std::vector<std::uint8_t> canvas(whole.size());
            for (std::size_t i = 0; i < canvas.size(); ++i) canvas[i] = static_cast<std::uint8_t>(i * 31 + 7);
            const auto before = canvas;
            RetainedCompositor::redraw_rect(l, *screen.bank, draws, r, canvas, w, h, 2);
            std::size_t wrong = 0;
            for (std::size_t y = 0; y < h; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const std::size_t i = (y * w + x) * 4;
                    const auto& want = r.contains(x, y) ? whole : before;
                    wrong += !std::equal(canvas.begin() + i, canvas.begin() + i + 4, want.begin() + i);
                }
            EXPECT_EQ(wrong, 0u) << processors << " processors, rect " << r.x0 << ',' << r.y0 << ' ' << r.x1 << ','
                                 << r.y1;
        }
    }
}

TEST(RetainedThreads, LargeDamageFrameAfterFrameMatchesAFreshCompose) {
    auto screen = busy(2, 0);
    SpriteLayer& l = screen.layer;
    const SpriteBank& bank = *screen.bank;
    const par::ScopedParallelism injected(4);
    testkit::ScopedEnv env("VANTREL_VERIFY_COMPOSE", "1");
    RetainedCompositor c(l.canvas_width(), l.canvas_height());
    c.set_gpu(false);
    ASSERT_TRUE(c.verify());
    const auto fresh = [&] {
        auto canvas = l.new_canvas();
        compose_full(l, bank, canvas);
        return canvas;
    };
    c.compose(l, bank, 0);
    // Each edit damages a rectangle large enough for bands, but less than half the canvas.
    l.push_widget(1, {0.0f, 0.0f, 640.0f, 200.0f}, WidgetKind{WidgetKind::Fill{1, 3}});
    c.compose(l, bank, 0);
    ASSERT_EQ(c.dirty(), CanvasDirty::whole());  // nobody took the first frame
    (void)c.take_dirty();
    std::get<WidgetKind::Fill>(l.widgets.back().kind.value).colour = 0;
    c.compose(l, bank, 0);
    EXPECT_EQ(c.dirty(), (CanvasDirty{CanvasDirty::Kind::Rects, {{0, 0, 1280, 400}}}));
    l.widgets.back().box = {0.0f, 250.0f, 640.0f, 200.0f};
    c.compose(l, bank, 0);
    const auto canvas = c.canvas();
    EXPECT_TRUE(std::equal(canvas.begin(), canvas.end(), fresh().begin()));
}

}  // namespace
}  // namespace vantrel::sprites
