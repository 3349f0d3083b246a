// The HUD's per-tick step over tables of (view, input, events).
#include <gtest/gtest.h>

#include <vector>

#include "hud_fixture.hpp"
#include "vantrel/hud/hud.hpp"

namespace vantrel::hud {
namespace {

using engine::DriveEvent;
using Events = std::vector<DriveEvent>;

// A run of the synthetic stage's HUD: palettes installed, reset, restarted on its first tick;
// each tick clears the layer first, as the stage play does.
struct HudRun {
    // A copy of the image's HUD, so what one test changes does not reach the shared image or the
    // next test.
    Hud hud;
    sprites::SpriteLayer layer;
    // Tests edit this between ticks and it keeps its values. Several parts of the HUD act on the
    // view of the tick before, so an edit may take two ticks to show.
    DriveView view;
    HudTickInput input;
    std::int32_t ticks = 0;

    // The order matters to the tests: the notice variant is set before the reset, and restart
    // stays pending until the first tick. Coupling state 255 is outside the states 0 to 4 of a
    // coupling, so a run starts without one.
    explicit HudRun(const test::HudImage& img, std::uint8_t control_kind = 0) : hud(img.hud) {
        if (!install_palettes(img.pe, layer)) throw std::runtime_error("palettes");
        hud.notices.variant = control_kind;
        hud.reset(layer);
        view.coupling.state = 255;
        view.stop_flags = {true, true, true, true};
        view.results = {1, 2, 1, 2};
        input.restart = true;
    }
    void tick(const Events& events = {}) {
        layer.clear();
        hud.tick(view, input, events, layer);
        // Restart and the panel toggle last for one tick; a test that wants either again has to
        // set it before that tick.
        input.restart = false;
        input.panel_toggle = false;
        ++ticks;
    }
    // The art number a slot holds, with -1 for a slot that shows nothing.
    std::int16_t art(std::size_t slot) const { return layer.slots[slot].tbl; }
};

// A failed load throws with the loader's error, which fails the calling test instead of letting it
// go on with a null image.
const test::HudImage& image() {
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    if (!img) throw std::runtime_error(f.error());
    return *img;
}

TEST(HudTick, RatingIsTheLastTallyToRiseAndTheFirstTickSeesNoRise) {
    HudRun r(image());
    // All tallies start above zero: measured against zero each would count as a rise, but the
    // first tick has nothing earlier to compare with.
    r.view.tallies = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    r.tick();
    EXPECT_EQ(r.hud.rating, -1);
    struct Step {
        std::size_t raise;  // 12: none
        std::size_t also;   // 12: none
        bool continues;
        std::int32_t rating;
    };
    // Tally 4 rises and gives 4, which a quiet tick keeps. When 3 and 11 rise together the higher
    // index wins. A change of continues beats the rise of tally 0 and sets -1, which also lasts.
    const Step steps[] = {{4, 12, false, 4}, {12, 12, false, 4}, {3, 11, false, 11}, {0, 12, true, -1}, {12, 12, false, -1}};
    for (const Step& s : steps) {
        if (s.raise < 12) ++r.view.tallies[s.raise];
        if (s.also < 12) ++r.view.tallies[s.also];
        if (s.continues) ++r.view.continues;
        r.tick();
        EXPECT_EQ(r.hud.rating, s.rating) << r.ticks;
    }
}

TEST(HudTick, TheFirstTickSeesNoPhaseChange) {
    HudRun r(image());
    // Phase 6 is there from the start, so neither tick sees a change into it and the clocks stay
    // on.
    r.view.raw_phase = 6;
    r.tick();
    EXPECT_TRUE(r.hud.clocks_on);
    r.tick();
    EXPECT_TRUE(r.hud.clocks_on);
    // The phase has to leave 6 first; only the step from 2 to 6 is a change that turns the clocks
    // off.
    r.view.raw_phase = 2;
    r.tick();
    r.view.raw_phase = 6;
    r.tick();
    EXPECT_FALSE(r.hud.clocks_on);
}

TEST(HudTick, HintNoticesPicturesAndBalloons) {
    struct Case {
        std::int16_t id;
        std::uint8_t control;
        std::int32_t stage_value;
        std::uint16_t picture, balloon;
    };
    // The balloon is 309 + id, as in 309 + 18 = 327, except for hint 11, whose art depends on the
    // control kind: 0x508 for 0 and 0x509 for 1. The frame picture varies separately from the
    // balloon.
    const Case cases[] = {
        {11, 0, 0, 343, 0x508}, {11, 1, 0, 343, 0x509}, {3, 0, 0, 343, 312},   {29, 0, 0, 346, 338},
        {30, 1, 3, 346, 339},   {18, 0, 2, 345, 327},   {5, 0, 2, 344, 314},   {33, 0, 1, 343, 342},
    };
    for (const Case& c : cases) {
        HudRun r(image(), c.control);
        r.view.stage_value = c.stage_value;
        r.tick({DriveEvent::HintShown{c.id, 40, 0, 0, false}});
        ASSERT_EQ(r.hud.notices.items.size(), 1u) << c.id;
        // The art is read five ticks after the event, not on the tick that pushes the notice.
        for (int t = 0; t < 5; ++t) r.tick();
        EXPECT_EQ(r.art(play::kNoticeFrameSlot), c.picture) << c.id;
        EXPECT_EQ(r.art(play::kNoticeTextSlot), c.balloon) << c.id;
        EXPECT_TRUE(r.hud.notice_active());
    }
    // Ids above 33 are not hints.
    HudRun none(image());
    // 33 in the table above is the last id accepted, so 34 tests the edge.
    none.tick({DriveEvent::HintShown{34, 40, 0, 0, false}});
    EXPECT_TRUE(none.hud.notices.items.empty());
}

TEST(HudTick, TwoHintsInOneTickPushTwoNoticesAndTheFirstIsCutShort) {
    HudRun r(image());
    r.tick({DriveEvent::HintShown{3, 40, 100, 50, false}, DriveEvent::HintShown{4, 40, 0, 0, false}});
    ASSERT_EQ(r.hud.notices.items.size(), 2u);
    // The second push reaches back into the first notice: whatever its event asked for, it ends up
    // timed, with 5 in place of 40.
    EXPECT_FALSE(r.hud.notices.items[0].by_distance);
    EXPECT_EQ(r.hud.notices.items[0].lifetime, 5);
    EXPECT_EQ(r.hud.notices.items[1].text_art, 313);
    // A hidden hint ends the newest notice at its next tick.
    r.tick({DriveEvent::HintHidden{}});
    EXPECT_FALSE(r.hud.notices.items.back().alive);
}

TEST(HudTick, BothNotchesWarnOnTheEleventhTick) {
    HudRun r(image());
    r.view.power = 1;
    r.view.brake = 1;
    r.view.running = 1;
    // The step takes the notches from the previous view, so ticks 2 to 11 are the ten that find
    // both set.
    for (int t = 1; t <= 12; ++t) {
        r.tick();
        EXPECT_EQ(r.art(46), t >= 11 ? 343 : -1) << t;
        EXPECT_EQ(r.art(47), t >= 11 ? 319 : -1) << t;
    }
    r.view.brake = 0;
    r.tick();  // the previous view still has both
    EXPECT_EQ(r.art(46), 343);
    r.tick();
    EXPECT_EQ(r.art(46), -1);
    // Letting go of one notch clears the count, so a later overlap has to last the full time
    // again.
    EXPECT_EQ(r.hud.both_notches, 0);
}

TEST(HudTick, TimeUpNineteenTicksAfterGameOverOrAtOnceAfterAFailedResult) {
    HudRun r(image());
    r.tick();
    r.tick({DriveEvent::GameOver{}});
    int banner_at = 0;
    // t is the number of the last tick run, so banner_at names the tick that raised the banner, or
    // stays 0 if none did within 30.
    for (int t = 2; t <= 30 && banner_at == 0; ++t) {
        if (r.hud.popups.timeup_on) banner_at = t;
        else r.tick();
    }
    // The event came on tick 2; counting it as the first, the banner comes on the nineteenth.
    EXPECT_EQ(banner_at, 2 + 18);
    EXPECT_EQ(r.art(57), 594);

    HudRun f(image());
    f.tick();
    f.hud.captions.stations.assign(kHudStations, captions::CaptionStation{700, 701, 64});
    // Puts a banner caption on screen, and the hint on the next line adds a notice; without both,
    // the checks that they end would prove nothing.
    f.hud.captions.show_banner(f.layer, 1, 0, 100, 0, 0.0f);
    f.tick({DriveEvent::HintShown{3, 400, 0, 0, false}});
    ASSERT_TRUE(f.hud.captions.active);
    // A request that the next tick consumes: it raises the banner without the wait after GameOver
    // and resets the flag.
    f.hud.force_rating = true;
    f.tick();
    EXPECT_EQ(f.hud.popups.timeup_on, 1);
    EXPECT_FALSE(f.hud.force_rating);
    // The banner's captions end and the notice with them.
    EXPECT_FALSE(f.hud.captions.active);
    EXPECT_EQ(f.hud.captions.lines[1]->mode, captions::CaptionLine::Mode::Ending);
    EXPECT_FALSE(f.hud.notices.items.back().alive);
    EXPECT_FALSE(f.hud.countdown_active);
}

TEST(HudTick, AdviceByRatingIndex) {
    struct Case {
        std::int32_t rating, early;
        std::uint16_t advice;
    };
    // Ratings without advice of their own, among them -1 and 12 on either side of the twelve
    // tallies, fall back to 0x3FE. The early flag is tried with rating 1 only, where it turns that
    // fallback into 0x3F6.
    const Case cases[] = {{-1, 0, 0x3FE}, {0, 0, 0x3F6}, {1, 0, 0x3FE}, {1, 1, 0x3F6}, {2, 0, 0x3F9}, {3, 0, 0x3FA},
                          {4, 0, 0x3F3}, {5, 0, 0x3FE}, {6, 0, 0x3F2}, {7, 0, 0x3F4}, {8, 0, 0x3FE}, {9, 0, 0x3F7},
                          {10, 0, 0x3FE}, {11, 0, 0x3FA}, {12, 0, 0x3FE}};
    for (const Case& c : cases) EXPECT_EQ(advice_sprite(c.rating, c.early), c.advice) << c.rating << " " << c.early;

    // Through the tick: a change of continues gives 0x3FE unless tally 2 is 2 or more.
    for (const std::int32_t tally2 : {1, 2}) {
        HudRun r(image());
        r.view.tallies[2] = tally2;
        r.tick();
        // The rise of tally 7 alone would give 0x3F4. Continues changes in the same tick and
        // overrides it, leaving 0x3FE, or 0x3F9, the advice of rating 2, once tally 2 has reached
        // 2.
        r.view.tallies[7] = 3;
        r.view.continues = 1;
        // Forces the popup in this very tick, since the advice is read from it straight after.
        r.hud.force_rating = true;
        r.tick();
        EXPECT_EQ(r.hud.popups.advice, tally2 >= 2 ? 0x3F9 : 0x3FE) << tally2;
    }
}

TEST(HudTick, AStationPassedFreezesTheClocks) {
    HudRun r(image());
    // 61 and 75 seconds end in different digits, 1 and 5, so slot 16 changes as soon as the clocks
    // draw again.
    r.view.clock = 30 * 61;
    r.tick();
    const std::int16_t seconds_ones = r.art(16);
    r.tick({DriveEvent::StationPassed{1}});
    r.view.clock = 30 * 75;
    int frozen = 0;
    // The tick that finally changes the digit is counted too, hence 89 frozen ticks and a total of
    // 90. The limit of 200 guards against clocks that never resume.
    while (r.art(16) == seconds_ones && frozen < 200) {
        r.tick();
        ++frozen;
    }
    // The tick of the event still draws; the next 89 leave the clocks as they were.
    EXPECT_EQ(frozen, 90);
    EXPECT_EQ(r.hud.passed_timer, 0);
}

TEST(HudTick, CounterAndTimeLabelOverTheCouplingStates) {
    struct Case {
        std::uint8_t state, failure;
        std::int32_t step;
        bool counter, label;
    };
    // In state 2 without a failure the label gives way to the counter once the step passes 120; a
    // failure keeps the label even at 200. State 4 shows the counter throughout and drops the
    // label only past 120 without a failure.
    const Case cases[] = {
        {255, 0, 0, true, false}, {0, 0, 0, false, true},    {1, 0, 0, false, true},    {2, 0, 120, false, true},
        {2, 0, 121, true, false}, {2, 1, 200, false, true},  {3, 0, 0, true, false},    {4, 0, 121, true, false},
        {4, 1, 121, true, true},  {4, 0, 120, true, true},
    };
    for (const Case& c : cases) {
        DriveView v;
        v.coupling = {c.state, c.failure, c.step, 0, 0.0f, 0};
        // The casts make the bytes print as numbers; a std::uint8_t would go out as a character.
        EXPECT_EQ(counter_on(v), c.counter) << int(c.state) << " " << int(c.failure) << " " << c.step;
        EXPECT_EQ(keep_time_label(v), c.label) << int(c.state) << " " << int(c.failure) << " " << c.step;
    }
    DriveView v;
    v.coupling.state = 255;
    v.bonus = 1;
    EXPECT_FALSE(counter_on(v));
    // Bonus goes back to 0 so that the Cleared phase alone has to turn the counter off.
    v.bonus = 0;
    v.phase = engine::DrivePhase::Cleared;
    EXPECT_FALSE(counter_on(v));
}

TEST(HudTick, DepartureCountdownDrivesTheStripAndTheBanner) {
    HudRun r(image());
    r.hud.captions.stations.assign(kHudStations, captions::CaptionStation{777, 778, 64});
    r.view.station = 0;
    // With the second value at 0 the countdown ends at 0 + 200, so 300 starts it well short of the
    // end.
    r.view.countdown = {300, 0};
    r.tick();
    EXPECT_FALSE(r.hud.countdown_active);  // the restart tick
    // Each value reaches the countdown a tick later, through the previous view.
    for (const std::int32_t a : {250, 201, 200}) {
        r.view.countdown[0] = a;
        r.tick();
        EXPECT_TRUE(r.hud.countdown_active);
        EXPECT_FALSE(r.hud.countdown_done) << a;
    }
    // The view already holds 200; this extra tick is the first to find it in the previous view and
    // finish.
    r.tick();
    EXPECT_TRUE(r.hud.countdown_done);
    ASSERT_TRUE(r.hud.captions.lines[1]);
    // The banner takes the station's second sprite, whereas the approach caption in the next test
    // shows the first.
    EXPECT_EQ(r.hud.captions.lines[1]->sprites[0], 778);
    EXPECT_EQ(r.hud.captions.lines[1]->mode, captions::CaptionLine::Mode::Progress);
    // Once ready, the countdown stops.
    r.view.ready = 1;
    r.tick();
    r.tick();
    EXPECT_EQ(r.hud.captions.lines[1]->length, 10);
}

TEST(HudTick, CaptionCallsTakeThePreviousViewWhereTheyShould) {
    HudRun r(image());
    r.hud.captions.stations.assign(kHudStations, captions::CaptionStation{700, 701, 64});
    r.hud.captions.landmarks[2] = {900, 80};
    r.view.raw_phase = 1;
    r.view.ready = 1;
    r.view.progress = 100.0f;
    r.view.dist_to_stop_r = 1000;
    r.tick();
    // Landmark by script: started at the previous view's progress.
    r.view.progress = 150.0f;
    r.tick({DriveEvent::Script{17, {2, 400}}});
    ASSERT_TRUE(r.hud.captions.lines[2]);
    EXPECT_EQ(r.hud.captions.lines[2]->start, 100);
    EXPECT_EQ(r.hud.captions.lines[2]->length, 400);
    // A script short of arguments reads them as 0.
    r.tick({DriveEvent::Script{17, {}}});
    // With both arguments read as 0 the call falls on landmark 0 with no length and replaces the
    // line of landmark 2.
    EXPECT_EQ(r.hud.captions.lines[2]->sprites[0], static_cast<std::int16_t>(r.hud.captions.landmarks[0].sprite));
    EXPECT_EQ(r.hud.captions.lines[2]->length, 0);
    // Approach: the gate value of the previous view counts.
    r.view.caption_gate = 60.0f;
    r.tick();
    EXPECT_EQ(r.hud.captions.approach, 0);
    r.tick();
    EXPECT_EQ(r.hud.captions.approach, 1);
    ASSERT_TRUE(r.hud.captions.lines[0]);
    // The caption's slots show after the line's delay.
    for (int t = 0; t < 6; ++t) r.tick();
    EXPECT_EQ(r.art(54), 700);
    // A time message on screen hides the captions.
    r.tick({DriveEvent::Time{engine::TimeReason::Horn, 3}});
    EXPECT_EQ(r.art(54), -1);
    // An end phase expires every line; a restart resets the approach.
    r.view.raw_phase = 6;
    r.tick();
    EXPECT_FALSE(r.hud.captions.active);
    // The first tick has cleared this flag, so the restart has to be asked for again.
    r.input.restart = true;
    r.tick();
    EXPECT_EQ(r.hud.captions.approach, 0);
}

TEST(HudTick, BoardLinesGetSlot123AndItsAnchor) {
    sprites::SpriteLayer layer;
    // A fresh layer has no board in slot 123, so there is nothing to call for.
    EXPECT_FALSE(board_call(layer));
    layer.slots[123] = {144, 184, 810, {}, 4, 3, true};
    EXPECT_EQ(board_call(layer), (BoardCall{810, 144, 184, 4, 3}));

    HudRun r(image());
    // Has to be set before the first tick, as the restart builds the strip then. One stop up to
    // station 0 selects entry 1 of record 0.
    r.hud.strip.records[0][1] = 810;  // the board after one stop
    std::vector<std::pair<BoardCall, sprites::Anchor>> calls;
    std::vector<std::vector<std::uint64_t>> stations;
    // Records the anchor in force during the call, because the HUD sets slot 123's anchor around
    // it and the layer is back at 0 afterwards. The stations are copied out, since a span owns
    // nothing.
    r.hud.board = [&](sprites::SpriteLayer& l, const BoardCall& c, std::span<const std::uint64_t> s) {
        calls.emplace_back(c, l.anchor);
        stations.emplace_back(s.begin(), s.end());
    };
    r.tick();  // the restart builds the strip: slot 123 shows the board art
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, *board_call(r.layer));
    EXPECT_EQ(calls[0].second, r.layer.anchors[123]);
    EXPECT_EQ(stations[0], r.hud.strip.remaining_rows);
    EXPECT_EQ(r.layer.anchor, 0);
}

TEST(HudTick, ScriptSevenSetsTheLimitStepAndTwentyThreeThePalette) {
    HudRun r(image());
    // Only the first argument becomes the limit step; the 9 is there to show that the second does
    // not.
    r.tick({DriveEvent::Script{7, {5, 9}}});
    EXPECT_EQ(r.hud.limit_step, 5);
    const auto& cues = r.hud.cues;
    // With no values the palette loop below would pass without checking a single colour.
    ASSERT_FALSE(cues.values.empty());
    r.tick({DriveEvent::Script{23, {}}});
    for (std::size_t k = 0; k < cues.values.size(); ++k)
        EXPECT_EQ(r.layer.palettes[4].colours[176 + k], static_cast<std::uint32_t>(cues.values[k])) << k;
    EXPECT_TRUE(r.hud.script.active);
    // The animation plays its frames in slot 97 and stops after the last.
    int ticks = 0;
    // Bounded, so an animation that never finishes fails the check below instead of hanging the
    // test.
    while (r.hud.script.active && ticks < 2000) {
        r.tick();
        ++ticks;
    }
    EXPECT_FALSE(r.hud.script.active);
    EXPECT_EQ(r.art(97), -1);
}

}  // namespace
}  // namespace vantrel::hud
