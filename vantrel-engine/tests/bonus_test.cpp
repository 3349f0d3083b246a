#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "vantrel/engine/bonus.hpp"

namespace vantrel::engine {
namespace {

using C = BonusCue;

TrainRecord bonus_train() {
    TrainRecord t;
    t.knee_kmh = 40;
    t.notch_kmh = {20, 40, 60, 80, 100};
    t.top_traction = 0.5f;
    t.traction = 10.0f;  // above resistance and air term (8.2), so power moves it from a stand
    t.cyl_rate = 0.1f;
    t.cyl_max = 3.0f;
    t.brake_gain = 1.0f;
    t.brake_ratio = 1.5f;
    t.drag_div = 1000;
    t.drag_coef = 2.0f;
    return t;
}

std::array<BonusCamera, 5> keys() {
    std::array<BonusCamera, 5> k{};
    for (std::size_t i = 0; i < 5; ++i) {
        const float f = static_cast<float>(i);
        k[i] = BonusCamera{10 * f, -5 * f, 20 + f, 2 + f, 3 + f, 1 + f, 0.5f * f};
    }
    return k;
}

// The cues of each tick (numbered from 1) other than the brake air's resting Release(20),
// which every tick without cylinder movement repeats.
struct BonusRun {
    std::map<int, std::vector<BonusCue>> cues;
    std::vector<BonusState> states;  // after each tick; states[0] is the start
};

BonusRun run(BonusState s, int ticks, const std::function<std::uint8_t(int)>& power = {}) {
    BonusRun r;
    r.states.push_back(s);
    const TrainRecord train = bonus_train();
    for (int t = 1; t <= ticks; ++t) {
        auto cues = Bonus::step(s, train, power ? power(t) : 0, 0, false, false, false);
        std::erase(cues, C::release(20));
        if (!cues.empty()) r.cues[t] = cues;
        r.states.push_back(s);
    }
    return r;
}

TEST(Bonus, CountdownAndOpeningFollowTheirTimeline) {
    const BonusState start = BonusState::make(keys());
    EXPECT_EQ(start.camera, keys()[0]);
    EXPECT_EQ(start.remaining, 4.4f);
    // Power 3 through the countdown: the notch of the previous tick drives the next one.
    const BonusRun r = run(start, 272, [](int t) { return static_cast<std::uint8_t>(t <= 61 ? 3 : 0); });
    const std::map<int, std::vector<BonusCue>> expected{
        {60, {C::music(410)}},
        {271, {C::sound(1)}},
    };
    EXPECT_EQ(r.cues, expected);

    EXPECT_EQ(r.states[1].speed, 0.0f);
    EXPECT_GT(r.states[30].speed, 0.0f);  // the countdown does not hold the train
    EXPECT_GT(r.states[60].distance, 0.0f);
    EXPECT_EQ(r.states[60].sprite_a, (SpriteSlot{1, 728}));
    EXPECT_EQ(r.states[60].clock_shown, 1);
    for (int t = 61; t <= 271; ++t) ASSERT_EQ(r.states[static_cast<std::size_t>(t)].speed, 0.0f) << t;
    EXPECT_GT(r.states[61].physics_speed, 0.0f);  // held after the physics moved it

    EXPECT_EQ(r.states[140].sprite_b.shown, 0);
    EXPECT_EQ(r.states[141].sprite_a, (SpriteSlot{0, 728}));  // hidden, its id kept
    EXPECT_EQ(r.states[141].sprite_b, (SpriteSlot{1, 729}));
    EXPECT_EQ(r.states[241].sprite_b, (SpriteSlot{1, 734}));
    EXPECT_EQ(r.states[271].sprite_b, (SpriteSlot{1, 735}));
    EXPECT_EQ(r.states[271].timeline, 211);

    // The pan runs from timeline 119 (keyframe 0) over keyframe 1 to keyframe 2 at 194.
    EXPECT_EQ(r.states[179].camera, keys()[0]);  // timeline 118: not yet panning
    EXPECT_EQ(r.states[180].camera, keys()[0]);  // G = 0
    EXPECT_NE(r.states[200].camera, keys()[0]);
    EXPECT_NEAR(r.states[200].camera.cx, 10.0f * 20 * 0.0266666666f, 1e-4f);
    EXPECT_EQ(r.states[256].camera, keys()[2]);  // timeline 195: G capped at 2
    EXPECT_EQ(r.states[271].camera, keys()[2]);

    // The first driving tick: the readout starts at 24 m with the camera at keyframe 2.
    EXPECT_EQ(r.states[272].readout_on, 1);
    EXPECT_EQ(r.states[272].readout_m, 24);
    EXPECT_EQ(r.states[272].camera, keys()[2]);
    EXPECT_EQ(r.states[272].time_left, 473);
}

// A driving state whose next step reaches the car, whatever the speed.
BonusState about_to_bump(float speed) {
    BonusState s = BonusState::make(keys());
    s.countdown = 0;
    s.timeline = 211;
    s.speed = speed;
    s.remaining = -0.4f;
    return s;
}

TEST(Bonus, AGentleBumpWinsSecondsAtTimelineTwoHundredSeventy) {
    const BonusRun r = run(about_to_bump(1.5f), 400);
    const BonusState& bump = r.states[1];
    EXPECT_EQ(bump.outcome, 306);  // int(0.18 × 1.497… × 216 + 248)
    EXPECT_EQ(bump.sprite_a, (SpriteSlot{1, 732}));
    EXPECT_EQ(bump.readout_on, 0);
    EXPECT_EQ(r.cues.at(1), (std::vector<BonusCue>{C::of_result(BonusResult::Coupled), C::sound(42)}));

    // The struck car is pushed while the creep decays, then the train stands (state 1).
    int stopped = 0;
    while (r.states[static_cast<std::size_t>(stopped)].state == 0) ++stopped;
    EXPECT_GT(stopped, 10);
    EXPECT_GT(r.states[2].speed, 0.0f);
    EXPECT_EQ(r.states[static_cast<std::size_t>(stopped)].speed, 0.0f);
    EXPECT_LT(r.states[static_cast<std::size_t>(stopped)].gauge, 306);  // rising 2 per tick
    EXPECT_EQ(r.states.back().gauge, 306);

    int at270 = -1, at300 = -1, done = -1;
    for (std::size_t t = 1; t < r.states.size(); ++t) {
        if (r.states[t].timeline == 270 && r.states[t - 1].timeline != 270) at270 = static_cast<int>(t);
        if (r.states[t].timeline == 300 && r.states[t - 1].timeline != 300) at300 = static_cast<int>(t);
        if (r.states[t].done && done < 0) done = static_cast<int>(t);
    }
    // 328 − 306 = 22 → 22 / 8 + 1 = 3 seconds.
    EXPECT_EQ(r.cues.at(at270), (std::vector<BonusCue>{C::music(409), C::of_points(3)}));
    EXPECT_EQ(r.states[static_cast<std::size_t>(at270)].points, 3);
    EXPECT_EQ(r.cues.at(at300), (std::vector<BonusCue>{C::prize(604)}));
    EXPECT_EQ(r.states[static_cast<std::size_t>(at300)].sprite_c, (SpriteSlot{1, 604}));
    EXPECT_EQ(r.states[static_cast<std::size_t>(done)].timeline, 390);
    EXPECT_EQ(done - at300, 90);
    // Nothing else happens, and a finished bonus stage does nothing at all.
    EXPECT_EQ(r.cues.size(), 3u);
    BonusState after = r.states.back();
    EXPECT_TRUE(Bonus::step(after, bonus_train(), 5, 5, true, false, false).empty());
    EXPECT_EQ(after, r.states.back());
}

TEST(Bonus, AHardBumpCrashesAndWinsNothing) {
    const BonusRun r = run(about_to_bump(3.0f), 400);
    EXPECT_EQ(r.states[1].outcome, 364);
    EXPECT_EQ(r.states[1].sprite_a, (SpriteSlot{1, 733}));
    EXPECT_EQ(r.cues.at(1),
              (std::vector<BonusCue>{C::sound(27), C::of_result(BonusResult::TooHard), C::sound(42)}));
    std::vector<int> released;
    int no_points = -1;
    for (const auto& [t, cues] : r.cues) {
        for (const BonusCue& c : cues) {
            if (c == C::release(27)) released.push_back(t);
            if (c == C::sound(17)) no_points = t;
            EXPECT_NE(c.kind, BonusCue::Kind::Points);
            EXPECT_NE(c.kind, BonusCue::Kind::Prize);
        }
    }
    ASSERT_EQ(released.size(), 1u);  // once, when the train stops
    EXPECT_EQ(r.states[static_cast<std::size_t>(released[0])].state, 1);
    EXPECT_EQ(r.states[static_cast<std::size_t>(released[0])].crash_sound, 2);
    EXPECT_EQ(r.states[static_cast<std::size_t>(no_points)].timeline, 270);
    EXPECT_TRUE(r.states.back().done);
    EXPECT_EQ(r.states.back().points, 0);
}

TEST(Bonus, AnImpactScaleFromRestToTwentyKmh) {
    struct Case {
        float speed;
        std::int32_t outcome;
        std::int32_t points;
    };
    // The physics takes about 0.0025 m/s off in the bump's tick.
    const Case cases[] = {
        {0.2f, 255, 10}, {0.3f, 259, 9}, {2.07f, 328, 1}, {2.2f, 333, 0}, {5.56f, 463, 0}, {9.0f, 463, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        const BonusRun r = run(about_to_bump(c.speed), 400);
        EXPECT_EQ(r.states[1].outcome, c.outcome);
        EXPECT_EQ(r.states.back().points, c.points);
        EXPECT_TRUE(r.states.back().done);
        const bool prize_full = r.states.back().sprite_c == SpriteSlot{1, 605};
        EXPECT_EQ(prize_full, c.points == 10);
    }
}

TEST(Bonus, RunningOutOfTimeEndsWithoutPoints) {
    BonusState s = BonusState::make(keys());
    s.countdown = 0;
    s.timeline = 211;
    const BonusRun r = run(s, 700);
    // Tick 474 takes the last driving tick: time up, once.
    EXPECT_EQ(r.cues.at(474), (std::vector<BonusCue>{C::of_result(BonusResult::TimeUp), C::sound(17)}));
    EXPECT_EQ(r.cues.size(), 1u);
    const BonusState& up = r.states[474];
    EXPECT_EQ(up.state, 2);
    EXPECT_EQ(up.sprite_a, (SpriteSlot{1, 733}));
    EXPECT_EQ(up.time_up_shown, 1);
    EXPECT_EQ(up.time_left, -1);
    EXPECT_EQ(r.states[473].readout_m, 24);
    int done = -1;
    for (std::size_t t = 0; t < r.states.size() && done < 0; ++t)
        if (r.states[t].done) done = static_cast<int>(t);
    EXPECT_EQ(r.states[static_cast<std::size_t>(done)].timeline, 390);
    EXPECT_EQ(r.states.back().points, 0);
}

TEST(Bonus, HornAndBrakeAirCues) {
    const TrainRecord train = bonus_train();
    BonusState s = BonusState::make(keys());
    // Resting cylinder: the air sound is released every tick; the horn pressed sounds.
    EXPECT_EQ(Bonus::step(s, train, 0, 3, true, false, false),
              (std::vector<BonusCue>{C::sound(3), C::release(20)}));
    // The cylinder is still (the previous brake was 0); released horn stops its sound.
    EXPECT_EQ(Bonus::step(s, train, 0, 3, true, true, false),
              (std::vector<BonusCue>{C::release(3), C::release(20)}));
    EXPECT_EQ(s.cyl_ticks, 1);  // charging now
    EXPECT_EQ(Bonus::step(s, train, 0, 0, false, false, false),
              (std::vector<BonusCue>{C::sound(20), C::sound(19)}));
    EXPECT_TRUE(Bonus::step(s, train, 0, 0, false, false, false).empty());  // cyl_ticks 2
}

TEST(Bonus, PowerSixGivesNoTractionAndBrakeTenChargesTheFullCylinder) {
    const TrainRecord train = bonus_train();
    BonusState a = BonusState::make(keys()), b = a, c = a;
    a.speed = b.speed = c.speed = 5.0f;
    a.prev_power = 6;
    b.prev_power = 0;
    c.prev_power = 2;
    Bonus::step(a, train, 6, 0, false, false, false);
    Bonus::step(b, train, 0, 0, false, false, false);
    Bonus::step(c, train, 2, 0, false, false, false);
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_GT(c.speed, b.speed);

    BonusState d = BonusState::make(keys());
    for (int i = 0; i < 80; ++i) Bonus::step(d, train, 0, 10, false, false, false);
    EXPECT_EQ(d.brake_cyl, 3.0f);
}

TEST(Bonus, CameraPoseCirclesTheCentre) {
    BonusState s = BonusState::make(keys());
    struct Case {
        float angle;
        Vec3 eye, target;
    };
    const Case cases[] = {
        // Angle 0: the eye behind (cz − eye radius), the target ahead.
        {0.0f, {1.0f, 5.0f, 2.0f - 10.0f}, {1.0f, 6.0f, 2.0f + 4.0f}},
        {1.5707964f, {1.0f - 10.0f, 5.0f, 2.0f}, {1.0f + 4.0f, 6.0f, 2.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        s.camera = BonusCamera{1.0f, 2.0f, 10.0f, 4.0f, 5.0f, 6.0f, c.angle};
        const CameraPose p = Bonus::camera_pose(s);
        EXPECT_NEAR(p.eye.x, c.eye.x, 1e-5f);
        EXPECT_EQ(p.eye.y, c.eye.y);
        EXPECT_NEAR(p.eye.z, c.eye.z, 1e-5f);
        EXPECT_NEAR(p.target.x, c.target.x, 1e-5f);
        EXPECT_EQ(p.target.y, c.target.y);
        EXPECT_NEAR(p.target.z, c.target.z, 1e-5f);
    }
}

}  // namespace
}  // namespace vantrel::engine
