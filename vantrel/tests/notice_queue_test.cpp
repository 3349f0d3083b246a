#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/hud/notice_queue.hpp"

namespace vantrel::play {
namespace {

// What slots 52 and 53 show after each tick: "frame/text" or "-" when hidden.
std::vector<std::string> run_ticks(NoticeQueue& q, sprites::SpriteLayer& layer, int ticks, float distance = 0) {
    std::vector<std::string> shown;
    for (int t = 0; t < ticks; ++t) {
        q.tick(layer, distance);
        const auto& f = layer.slots[kNoticeFrameSlot];
        const auto& x = layer.slots[kNoticeTextSlot];
        shown.push_back(f.tbl < 0 ? "-" : std::to_string(f.tbl) + "/" + std::to_string(x.tbl));
    }
    return shown;
}

TEST(NoticeQueue, ArtOfEachHint) {
    struct Case {
        std::int16_t id;
        std::int32_t frame_value;
        std::uint8_t variant;
        std::uint16_t frame_art, text_art;
    };
    const Case cases[] = {
        {29, 0, 0, 346, 338}, {30, 5, 0, 346, 339}, {18, 3, 0, 345, 327}, {0, 0, 0, 343, 309},
        {1, 1, 0, 343, 310},  {1, 2, 0, 344, 310},  {11, 0, 0, 343, 0x508}, {11, 0, 7, 343, 0x50F},
        {33, 0, 0, 343, 342},
    };
    for (const auto& c : cases) {
        NoticeQueue q;
        q.variant = c.variant;
        q.push(c.id, 10, 0, 0, c.frame_value, false);
        ASSERT_EQ(q.items.size(), 1u) << c.id;
        EXPECT_EQ(q.items[0].frame_art, c.frame_art) << c.id;
        EXPECT_EQ(q.items[0].text_art, c.text_art) << c.id;
    }
    NoticeQueue q;
    q.push(34, 10, 0, 0, 0, false);
    q.push(100, 10, 0, 0, 0, false);
    EXPECT_TRUE(q.items.empty());
    EXPECT_FALSE(q.showing);
}

TEST(NoticeQueue, TimesDelaysAndDistances) {
    using Shown = std::vector<std::string>;
    const std::string on = "343/310";
    struct Case {
        const char* label;
        bool deferred;
        std::int32_t ticks, distance_m, start_m;
        float distance;  // the HUD's distance at every tick
        Shown shown;     // after ticks 1 to 10
        std::size_t left;
    };
    const Case cases[] = {
        // Five ticks' delay, then shown while the count stays at 0 or more.
        {"time", false, 2, 0, 0, 0, {"-", "-", "-", "-", "-", on, on, "-", "-", "-"}, 0},
        {"deferred waits one tick more", true, 1, 0, 0, 0, {"-", "-", "-", "-", "-", "-", on, "-", "-", "-"}, 0},
        // A distance notice ignores its ticks: it stays while the distance is at most 150.
        {"distance not passed", false, 0, 50, 100, 150.0f, {"-", "-", "-", "-", "-", on, on, on, on, on}, 1},
        {"distance passed", false, 100, 50, 100, 150.5f, {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NoticeQueue q;
        sprites::SpriteLayer layer;
        q.push(1, c.ticks, c.distance_m, c.start_m, 0, c.deferred);
        EXPECT_EQ(run_ticks(q, layer, 10, c.distance), c.shown);
        EXPECT_EQ(q.items.size(), c.left);
        EXPECT_EQ(q.showing, c.left != 0);
    }
}

TEST(NoticeQueue, ANewHintKeepsTheFrameOnScreen) {
    NoticeQueue q;
    sprites::SpriteLayer layer;
    q.push(1, 1000, 0, 0, 0, false);
    EXPECT_EQ(run_ticks(q, layer, 6).back(), "343/310");
    q.push(2, 3, 0, 0, 0, false);
    EXPECT_TRUE(q.showing);
    // The old one stays five more ticks; the new one comes on after its five-tick delay in the
    // same tick as the old one leaves, so no tick shows nothing.
    const std::vector<std::string> want = {"343/310", "343/310", "343/310", "343/310", "343/310",
                                           "343/311", "343/311", "343/311", "-", "-"};
    EXPECT_EQ(run_ticks(q, layer, 10), want);
    EXPECT_TRUE(q.items.empty());
    EXPECT_FALSE(q.showing);
}

TEST(NoticeQueue, ClearedAliveFlagRemovesAtTheNextShownTick) {
    NoticeQueue q;
    sprites::SpriteLayer layer;
    q.push(3, 1000, 0, 0, 0, false);
    run_ticks(q, layer, 6);
    q.items.back().alive = false;
    EXPECT_EQ(run_ticks(q, layer, 1), std::vector<std::string>{"-"});
    EXPECT_FALSE(q.showing);
    EXPECT_TRUE(layer.slots[kNoticeFrameSlot].keep);
}

}  // namespace
}  // namespace vantrel::play
