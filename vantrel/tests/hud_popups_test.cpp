// The HUD's popups: track signs, time messages, the ATS lamp, timed sprites and the time-up
// banner.
#include <gtest/gtest.h>

#include <vector>

#include "hud_fixture.hpp"
#include "vantrel/hud/popups.hpp"

namespace vantrel::hud {
namespace {

using engine::DriveEvent;

// The two anchors are far apart, so an expected position tells which one was used: the lamp at
// 218, 172 is the first anchor plus 208, 152, while the advice sits exactly on the second. The
// object is not reset here; a test that needs the state after a reset calls reset itself.
Popups fresh() {
    Popups p;
    p.anchor = {10, 20};
    p.anchor2 = {300, 100};
    return p;
}

// Shows one limit on an empty set of popups and checks which of the two lists received it, with
// which picture and kind. The other list has to stay empty.
TEST(Popups, SpeedLimitSignsByKindAndList) {
    struct Case {
        std::int32_t kmh;
        bool near;  // on the near list (kmh < 15)
        std::optional<std::uint16_t> sprite;
        std::int32_t kind;
    };
    // The kinds agree with kmh / 5 + 2 in integer division, which cuts toward zero. So 12 gives 4
    // and 95 gives 21, and -11 gives 0 just as -10 does. -15 would give -1 and 130 would give 28,
    // and neither has a sign. The pictures do not follow the kind in one run, as 95 has 1133 and
    // 100 has 1162.
    const Case cases[] = {
        {-10, true, 1115, 0}, {0, true, 1117, 2}, {12, true, 1135, 4}, {15, false, 1134, 5},
        {20, false, 1118, 6}, {95, false, 1133, 21}, {100, false, 1162, 22}, {125, false, 1167, 27},
        {130, false, std::nullopt, 0}, {-11, true, 1115, 0}, {-15, true, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        Popups p = fresh();
        sprites::SpriteLayer layer;
        p.show(DriveEvent::SpeedLimit{c.kmh, 0, 0}, 100.0f, layer);
        const SignList& list = c.near ? p.near_signs : p.limit_signs;
        const SignList& other = c.near ? p.limit_signs : p.near_signs;
        EXPECT_TRUE(other.entries.empty()) << c.kmh;
        if (!c.sprite) {
            EXPECT_TRUE(list.entries.empty()) << c.kmh;
            // There is no entry to look at, and indexing the empty list below would be out of
            // range.
            continue;
        }
        ASSERT_EQ(list.entries.size(), 1u) << c.kmh;
        EXPECT_EQ(list.entries[0].sprite, *c.sprite) << c.kmh;
        EXPECT_EQ(list.entries[0].kind, c.kind) << c.kmh;
    }
}

// Entries are compared by kind, not by speed. 60 and 62 both fall in kind 14 and make one sign,
// while 70 is kind 16 and adds a second.
TEST(Popups, SameKindAddsOneSignAndANewKindEndsTheOld) {
    Popups p = fresh();
    sprites::SpriteLayer layer;
    p.show(DriveEvent::SpeedLimit{60, 0, 0}, 0.0f, layer);
    p.show(DriveEvent::SpeedLimit{62, 0, 0}, 0.0f, layer);
    ASSERT_EQ(p.limit_signs.entries.size(), 1u);
    p.show(DriveEvent::SpeedLimit{70, 0, 0}, 0.0f, layer);
    ASSERT_EQ(p.limit_signs.entries.size(), 2u);
    // The old sign is only marked inactive by show. It stays in the list, so the new one is the
    // second entry.
    EXPECT_EQ(p.limit_signs.entries[0].active, 0);
    EXPECT_EQ(p.limit_signs.entries[1].active, 1);
    // A horn sign and a 12 km/h limit are one kind.
    p.show(DriveEvent::HornSign{50}, 0.0f, layer);
    p.show(DriveEvent::SpeedLimit{12, 0, 0}, 0.0f, layer);
    ASSERT_EQ(p.near_signs.entries.size(), 1u);
    EXPECT_EQ(p.near_signs.entries[0].sprite, 1135);
    // The entry still has the horn sign's end, 0 + 50. The limit that followed has an end distance
    // of 0, so taking it over would have cut the sign short.
    EXPECT_EQ(p.near_signs.entries[0].show_until, 50);
}

// Records the picture in slot 94, the near list's slot, after each tick.
TEST(Popups, HornSignsShowAfterTheirDelayUnlessHidden) {
    for (const bool hide : {false, true}) {
        Popups p = fresh();
        sprites::SpriteLayer layer;
        p.show(DriveEvent::HornSign{0}, 0.0f, layer);
        std::vector<std::int16_t> seen;
        // Eight ticks cover the six of delay, the one on which the sign shows and the one on which
        // it is gone. It shows just once because its end distance is 0 and the train stays at 0.
        for (int t = 0; t < 8; ++t) {
            p.tick(layer, 0.0f, 0, hide);
            seen.push_back(layer.slots[94].tbl);
        }
        // Six ticks of delay (5 down to 0), then shown; hidden horn signs drop at once.
        if (hide) {
            EXPECT_EQ(seen, (std::vector<std::int16_t>{-1, -1, -1, -1, -1, -1, -1, -1}));
            EXPECT_TRUE(p.near_signs.entries.empty());
            EXPECT_FALSE(p.near_signs.active);
        } else {
            EXPECT_EQ(seen, (std::vector<std::int16_t>{-1, -1, -1, -1, -1, -1, 1135, -1}));
        }
    }
}

// The entry goes through three stretches by position: blinking up to the offset point, steady from
// there to the end of the notice, then removed. The clock matters in the first stretch.
TEST(Popups, AdvanceNoticeLimitSignsBlinkUntilTheirOffset) {
    Popups p = fresh();
    sprites::SpriteLayer layer;
    // Notice 1000 m ahead, offset point 300 m ahead.
    p.show(DriveEvent::SpeedLimit{60, 1000, 300}, 0.0f, layer);
    // Uses up the six ticks of delay, so the steps below see the sign's own behaviour.
    for (int t = 0; t < 6; ++t) p.tick(layer, 0.0f, 0, false);
    struct Step {
        std::int32_t clock;
        float x;
        std::int16_t art;
    };
    // While blinking, the sign is on in the second half of each 30 counts: 15 and 45 show it, 0
    // and 30 do not. The step at 302 uses clock 30 on purpose, where a sign that still blinked
    // would be dark.
    const Step steps[] = {
        {15, 10.0f, 1126}, {30, 10.0f, -1}, {45, 10.0f, 1126}, {0, 10.0f, -1},
        // Past the offset point: the tick it is passed hides it, then it stays on.
        {0, 301.0f, -1}, {30, 302.0f, 1126}, {15, 303.0f, 1126},
    };
    for (const Step& s : steps) {
        p.tick(layer, s.x, s.clock, false);
        EXPECT_EQ(layer.slots[95].tbl, s.art) << s.clock << " " << s.x;
    }
    // Past the notice's end the sign goes.
    p.tick(layer, 1001.0f, 15, false);
    EXPECT_EQ(layer.slots[95].tbl, -1);
    EXPECT_TRUE(p.limit_signs.entries.empty());
}

// Slot 40 holds the message picture and slots 41 to 45 the count: sign, hundreds, tens, units and
// a closing picture. Places without a digit are left out of the row, which moves the rest.
TEST(Popups, TimeMessageColumnsAndPalettes) {
    struct Case {
        engine::TimeReason reason;
        std::int32_t seconds;
        std::vector<std::pair<std::size_t, std::array<std::int32_t, 3>>> slots;  // slot: art, x, pal
        std::int32_t y;
    };
    using R = engine::TimeReason;
    // Digit d is picture 435 + d, so 5 is 440 and 999 is three times 444. In these rows the count
    // is centred on x 296: 248 and 344 for -5, 216 and 376 for -123, 264 and 328 for 30. Penalties
    // have the sign 0x1AD and palette 5, the others palette 4 and no sign.
    const Case cases[] = {
        {R::EmergencyBrake, -5, {{40, {0x1AF, 256, 4}}, {41, {0x1AD, 248, 5}}, {44, {440, 312, 5}}, {45, {0x1BD, 344, 5}}}, 232},
        {R::Overspeed, -123, {{41, {0x1AD, 216, 5}}, {42, {436, 280, 5}}, {43, {437, 312, 5}}, {44, {438, 344, 5}}, {45, {0x1BD, 376, 5}}}, 232},
        {R::OnTimeStop, 30, {{40, {0x1AA, 240, 4}}, {43, {438, 264, 4}}, {44, {435, 296, 4}}, {45, {0x1BD, 328, 4}}}, 264},
        // |seconds| in 64 bits: the least i32 is 999 and not a negative count.
        {R::Coasting, std::numeric_limits<std::int32_t>::min(), {{42, {444, 248, 4}}, {43, {444, 280, 4}}, {44, {444, 312, 4}}, {45, {0x1BD, 344, 4}}}, 232},
    };
    for (const Case& c : cases) {
        Popups p = fresh();
        sprites::SpriteLayer layer;
        p.show(DriveEvent::Time{c.reason, c.seconds}, 0.0f, layer);
        p.tick(layer, 0.0f, 0, false);
        for (const auto& [slot, want] : c.slots) {
            EXPECT_EQ(layer.slots[slot].tbl, want[0]) << int(c.reason) << " slot " << slot;
            EXPECT_EQ(layer.slots[slot].x, want[1]) << int(c.reason) << " slot " << slot;
            EXPECT_EQ(layer.slots[slot].pal, want[2]) << int(c.reason) << " slot " << slot;
            // The picture in slot 40 has a height of its own, so the row's y does not apply to it.
            if (slot != 40) { EXPECT_EQ(layer.slots[slot].y, c.y) << int(c.reason) << " slot " << slot; }
            EXPECT_EQ(layer.slots[slot].layer, 1);
        }
    }
    // Seconds 0 show only the sprite; kind 8 has no sprite, nor has a kind past the table, and
    // their seconds show as a penalty's.
    for (const std::uint8_t kind : {0, 8, 16, 200}) {
        Popups p = fresh();
        sprites::SpriteLayer layer;
        // The cast makes kinds past the last table entry, which show has to accept without reading
        // beyond the table.
        p.show(DriveEvent::Time{static_cast<engine::TimeReason>(kind), kind == 0 ? 0 : 7}, 0.0f, layer);
        p.tick(layer, 0.0f, 0, false);
        EXPECT_EQ(layer.slots[40].tbl, kind == 0 ? 0x1BE : -1) << int(kind);
        const std::vector<std::int16_t> seconds =
            kind == 0 ? std::vector<std::int16_t>{-1, -1, -1, -1, -1} : std::vector<std::int16_t>{0x1AD, -1, -1, 442, 0x1BD};
        // 7 is passed as a positive number, yet the sign 0x1AD is expected in front of 442, which
        // is 435 + 7.
        for (std::size_t s = 41; s <= 45; ++s) EXPECT_EQ(layer.slots[s].tbl, seconds[s - 41]) << int(kind) << " " << s;
    }
    // The message lasts its 60 ticks.
    Popups p = fresh();
    sprites::SpriteLayer layer;
    p.show(DriveEvent::Time{R::Horn, 5}, 0.0f, layer);
    int shown = 0;
    // Runs 20 ticks beyond the expected end, so a message that stayed too long would be counted.
    for (int t = 0; t < 80; ++t) {
        p.tick(layer, 0.0f, 0, false);
        if (layer.slots[40].tbl >= 0) ++shown;
    }
    EXPECT_EQ(shown, 60);
}

// The gradient calls keep a trend and a count of level calls in a row. A sign is added when the
// trend changes, and the level sign has to wait for its count.
TEST(Popups, GradientSignsAndTheLevelCountAfterReset) {
    Popups p = fresh();
    p.reset();
    // Level from the start: the count starts at 70 and never reaches 60.
    for (int t = 0; t < 100; ++t) p.push_gradient_sign(0.0f, 0.0f);
    EXPECT_TRUE(p.near_signs.entries.empty());
    // This slope also starts the level count afresh: 100 level calls before it brought no sign,
    // while 60 after it bring one.
    p.push_gradient_sign(10.0f, 0.0f);
    ASSERT_EQ(p.near_signs.entries.size(), 1u);
    EXPECT_EQ(p.near_signs.entries[0].sprite, 1116);
    p.push_gradient_sign(12.0f, 0.0f);
    EXPECT_EQ(p.near_signs.entries.size(), 1u);
    // A slope between the bands changes nothing.
    p.push_gradient_sign(5.0f, 0.0f);
    for (int t = 0; t < 59; ++t) p.push_gradient_sign(0.0f, 0.0f);
    EXPECT_EQ(p.near_signs.entries.size(), 1u);
    // The sixtieth level call is the one that adds the sign, and it ends the uphill one.
    p.push_gradient_sign(0.0f, 0.0f);
    ASSERT_EQ(p.near_signs.entries.size(), 2u);
    EXPECT_EQ(p.near_signs.entries[1].sprite, 1115);
    EXPECT_EQ(p.near_signs.entries[0].active, 0);
    p.push_gradient_sign(-10.0f, 0.0f);
    EXPECT_EQ(p.near_signs.entries.back().sprite, 1117);
    EXPECT_EQ(p.trend, 2);
}

// Three kinds of popup are checked: the lamp that stays until acknowledged, then the obstacle
// scene's sprite by outcome, then the full life of a timed sprite.
TEST(Popups, AtsLampObstaclesAndTimedSprites) {
    Popups p = fresh();
    sprites::SpriteLayer layer;
    p.show(DriveEvent::AtsEmergency{}, 0.0f, layer);
    p.tick(layer, 0.0f, 0, false);
    EXPECT_EQ(layer.slots[50], (sprites::Slot{218, 172, 526, {}, 4, 3, true}));
    p.show(DriveEvent::AtsAcknowledged{}, 0.0f, layer);
    int lit = 0;
    // The acknowledged lamp has its own picture, 529, and a limited life. Ten ticks more than the
    // 120 show that it goes out by itself.
    for (int t = 0; t < 130; ++t) {
        p.tick(layer, 0.0f, 0, false);
        if (layer.slots[50].tbl == 529) ++lit;
    }
    EXPECT_EQ(lit, 120);
    EXPECT_EQ(p.ats, -1);

    // An obstacle outcome picks its offset and picture; one past the three adds nothing.
    struct Case {
        std::uint8_t outcome;
        std::int16_t x;
        std::optional<std::uint16_t> art;
    };
    for (const Case c : {Case{0, 218, 588}, Case{1, 234, 590}, Case{2, 234, 591}, Case{3, 0, std::nullopt}}) {
        Popups q = fresh();
        sprites::SpriteLayer l;
        q.show(DriveEvent::ObstacleScene{engine::ObstacleSceneStep::started(static_cast<engine::ObstacleOutcome>(c.outcome), 5)},
               0.0f, l);
        if (!c.art) {
            EXPECT_TRUE(q.timed.empty());
            continue;
        }
        ASSERT_EQ(q.timed.size(), 1u);
        EXPECT_EQ(q.timed[0], (TimedSprite{50, 10, 65, 10, *c.art}));
        // The position is set by show itself, as no tick has run yet. The offsets from the anchor
        // at 10 are 208 for outcome 0 and 224 for outcomes 1 and 2.
        EXPECT_EQ(l.slots[50].x, c.x);
        EXPECT_EQ(l.slots[50].y, 172);
    }
    // A steady timed sprite: 10 ticks of delay, shown, and reset after its count.
    Popups q = fresh();
    sprites::SpriteLayer l;
    q.show(DriveEvent::ObstacleStop{}, 0.0f, l);
    int on = 0, ticks = 0;
    // The limit of 200 turns a sprite that is never removed into a failed count instead of an
    // endless loop.
    while (!q.timed.empty() && ticks < 200) {
        q.tick(l, 0.0f, 0, false);
        ++ticks;
        if (l.slots[51].tbl == 587) ++on;
    }
    // The count runs down from the first tick, through the delay.
    EXPECT_EQ(on, 81);
    // The 92 ticks are 10 of delay, 81 with the picture and one last tick that resets the slot and
    // drops the entry.
    EXPECT_EQ(ticks, 92);
    EXPECT_EQ(l.slots[51], (sprites::Slot{2048, 2048, -1, {}, 0, 3, true}));
}

// The banner in slot 57 starts at the right edge, slides left, waits, and is parked at the end.
// Each tick is one entry of xs, so an index is the number of ticks before it.
TEST(Popups, TimeUpBannerSlidesThenShowsItsAdviceAndLeaves) {
    Popups p = fresh();
    sprites::SpriteLayer layer;
    p.show(DriveEvent::SpeedLimit{60, 0, 0}, 0.0f, layer);
    // Starting the banner also ends the limit sign that was showing.
    p.show_time_up(layer, 0x3F9);
    EXPECT_EQ(p.limit_signs.entries[0].active, 0);
    EXPECT_EQ(layer.slots[57], (sprites::Slot{640, 244, 594, {}, 4, 3, true}));
    std::vector<std::int16_t> xs;
    int advice_from = -1, gone = -1;
    // Stops on the tick that clears timeup_on. The limit of 200 keeps a banner that never leaves
    // from hanging the test, and gone then stays at -1 and fails below.
    for (int t = 0; t < 200 && gone < 0; ++t) {
        p.tick(layer, 0.0f, 0, false);
        xs.push_back(layer.slots[57].x);
        if (advice_from < 0 && layer.slots[58].tbl == 0x3F9) {
            advice_from = t;
            EXPECT_EQ(layer.slots[58].x, 300);
            EXPECT_EQ(layer.slots[58].y, 100);
        }
        if (p.timeup_on == 0) gone = t;
    }
    EXPECT_EQ(xs[0], 10 + 502 + 54);
    // The offset drops by 10 a tick: 502 on the first and 502 - 34 * 10 = 162 on the thirty-fifth.
    // That is the first value below 168, so the next tick repeats it.
    EXPECT_EQ(xs[1], 10 + 492 + 54);
    EXPECT_EQ(xs[34], 10 + 162 + 54);
    EXPECT_EQ(xs[35], 10 + 162 + 54);  // it stops once below 168
    EXPECT_EQ(layer.slots[57].y, 2048);
    EXPECT_EQ(advice_from, 55);
    EXPECT_EQ(gone, 150);
}

}  // namespace
}  // namespace vantrel::hud
