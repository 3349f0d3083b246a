/*
 * Checks the train physics one step at a time: step() takes the train's data, the power and brake
 * notches, the surroundings and a clock, and updates speed, forces, brake cylinder and distances
 * in place. State carries over between calls, above all the last brake notch, the cylinder value,
 * the ATC latch and the brake history, so many tests preset these fields to reach the branch they
 * want. Several expectations repeat the double arithmetic and round once to float, because they
 * are compared exactly. The final test covers speed_band_bump(), which works on the leg distance
 * without a step.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vantrel/engine/physics.hpp"

namespace vantrel::engine {
namespace {

// Expected values elsewhere are worked out from these numbers: cyl_max 3 and cyl_rate 0.1 set the
// cylinder targets and step counts, and the last notch speed, 100, sets the top speed. Changing
// one means recomputing the tests that use it.
TrainRecord test_train() {
    TrainRecord t;
    t.knee_kmh = 40;
    t.notch_kmh = {20, 40, 60, 80, 100};
    t.top_traction = 0.5f;
    t.traction = 2.0f;
    t.cyl_rate = 0.1f;
    t.cyl_max = 3.0f;
    t.brake_gain = 1.0f;
    t.brake_ratio = 1.5f;
    t.drag_div = 1000;
    t.drag_coef = 2.0f;
    t.rules_value = 1;
    return t;
}

// The limit of 300 km/h lies far above the speeds used here, so ATC stays out of the way unless a
// test lowers it.
PhysicsInput driving() {
    PhysicsInput in;
    in.atc_limit_kmh = 300;
    in.running = true;
    in.grade_enabled = true;
    return in;
}

Physics moving(float speed) {
    Physics p;
    p.grade_scale = 1;
    p.curve_scale = 1;
    p.speed = speed;
    return p;
}

TEST(Physics, NotchesAreClampedAndOverrunForcesFullBrake) {
    const TrainRecord train = test_train();
    struct Case {
        std::uint8_t power, brake;
        bool overrun;
        std::uint8_t same_power, same_brake;  // the notches this must act like
        std::int32_t last_power, last_brake;
    };
    // Power is limited to 5 and brake to 10, while an overrun replaces both notches with power 0
    // and brake 9, whatever the driver chose.
    const Case cases[] = {
        {7, 0, false, 5, 0, 5, 0},
        {255, 0, false, 5, 0, 5, 0},
        {0, 12, false, 0, 10, 0, 10},
        {3, 2, true, 0, 9, 0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.power) << "/" << int(c.brake));
        PhysicsInput in = driving();
        in.overrun = c.overrun;
        Physics a = moving(10), b = moving(10);
        a.step(train, c.power, c.brake, in, 0);
        b.step(train, c.same_power, c.same_brake, in, 0);
        // Comparing the whole record shows that an excessive notch leaves no trace in any compared
        // field. Both runs share the same input, overrun included, so the two checks below pin the
        // notches actually used.
        EXPECT_EQ(a, b);
        EXPECT_EQ(a.t_last_power, c.last_power);
        EXPECT_EQ(a.t_last_brake, c.last_brake);
    }
}

TEST(Physics, AtcLatchesBrakeEightUntilTheSpeedFallsBelowTheReleaseSpeed) {
    const TrainRecord train = test_train();
    PhysicsInput in = driving();
    in.atc_limit_kmh = 60;  // overspeed above 63 × 0.27777777, release below 60 × 0.27
    struct Case {
        float start_speed;
        bool latched_before;
        bool overspeed;
        bool latched_after;
        std::int32_t brake;
    };
    // The gap between the two thresholds, about 17.5 and 16.2, is what makes the latch matter:
    // 17.0 brakes if the latch was already set. The return value reports overspeed alone, so it is
    // false while the latch is merely holding the brake.
    const Case cases[] = {
        {17.53f, false, true, true, 8},
        {17.4999f, false, false, false, 0},   // not above the threshold, never latched
        {17.0f, true, false, true, 8},        // held by the latch
        {16.2f, true, false, true, 8},        // 60 × 0.27 is not above 16.2f
        {16.19f, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start_speed);
        Physics p = moving(c.start_speed);
        p.t_atc_latch = c.latched_before;
        EXPECT_EQ(p.step(train, 0, 0, in, 0), c.overspeed);
        EXPECT_EQ(p.t_atc_latch, c.latched_after);
        EXPECT_EQ(p.t_last_brake, c.brake);
    }
    // Overspeed also overrides the overrun's brake 9.
    Physics p = moving(20);
    in.overrun = true;
    EXPECT_TRUE(p.step(train, 0, 0, in, 0));
    EXPECT_EQ(p.t_last_brake, 8);
}

TEST(Physics, RunningResistanceIsZeroAtRestAndThreeBelowTenKmh) {
    const TrainRecord train = test_train();
    // With no traction and no brake the net force is −(R + air term); at rest the air term is
    // exactly 5.2 (f32), so R shows in the force.
    struct Case {
        float speed;
        double resistance_plus_air;
    };
    const Case cases[] = {
        {0.0f, 5.2f},
        {1.0f, 3.0 + 5.1875510},  // 3.6 km/h, air term f32(y² × 5 + 0.2)
        {2.7f, 3.0 + 5.1096025},  // 9.72 km/h
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        Physics p = moving(c.speed);
        p.step(train, 0, 0, driving(), 0);
        // Forces are taken from the speed at the start of the step. The tolerance is needed
        // because t_force is a float, and near 8 neighbouring floats are about 1e-6 apart.
        EXPECT_NEAR(-static_cast<double>(p.t_force), c.resistance_plus_air, 2e-6);
    }
    // Above 10 km/h the speed-dependent formula takes over, well below 3 at first.
    Physics below = moving(2.7f), above = moving(2.8f);
    below.step(train, 0, 0, driving(), 0);
    above.step(train, 0, 0, driving(), 0);
    EXPECT_GT(above.t_force, below.t_force + 1.0f);
}

TEST(Physics, TractionStaysOnForTheFirstBrakingStepAndOffWhileTheLastBrakeWasOn) {
    const TrainRecord train = test_train();
    Physics with_power = moving(10), without = moving(10);
    // Equal fades leave the power notch as the one difference between the two runs.
    with_power.t_fade = without.t_fade = 1.0f;
    with_power.step(train, 3, 4, driving(), 0);
    without.step(train, 0, 4, driving(), 0);
    EXPECT_GT(with_power.t_force, without.t_force + 0.1f);  // the previous brake notch was 0

    // The first step left the two speeds different; without this reset, speed-dependent forces
    // would differ and hide whether traction is off.
    with_power.speed = without.speed = 10;
    with_power.step(train, 3, 4, driving(), 1);
    without.step(train, 0, 4, driving(), 1);
    EXPECT_EQ(with_power.t_force, without.t_force);
    EXPECT_EQ(with_power.t_brake_cyl, without.t_brake_cyl);
}

TEST(Physics, BrakeCylinderChargesToItsTargetAndReleasesToMinusPointFour) {
    const TrainRecord train = test_train();
    PhysicsInput held = driving();
    held.running = false;
    Physics p;
    // The previous notch chooses between charging and releasing, so it is preset to make the first
    // step charge already.
    p.t_last_brake = 5;
    // Target cyl_max × 0.5 = 1.5 with a rate of 0.1 per step.
    int steps = 0;
    while (p.t_brake_cyl != 1.5f && steps < 100) {
        p.step(train, 0, 5, held, 0);
        ++steps;
    }
    EXPECT_EQ(p.t_brake_cyl, 1.5f);
    // The cylinder starts at −0.4, hence the distance of 1.9 to the target.
    EXPECT_LE(steps, 20);  // 1.9 in steps of 0.1, one more when f32 sums fall short
    EXPECT_GT(p.t_brake_ticks, 0u);
    p.step(train, 0, 5, held, 0);
    EXPECT_EQ(p.t_brake_cyl, 1.5f);
    EXPECT_EQ(p.t_brake_ticks, 0u);  // it no longer moves

    // Brake 10 aims at the notch-9 target.
    Physics q;
    q.t_last_brake = 10;
    // From −0.4 to 2.7 takes about 31 steps of 0.1, so 60 leave room to show that the cylinder
    // stays at its target.
    for (int i = 0; i < 60; ++i) q.step(train, 0, 10, held, 0);
    EXPECT_EQ(q.t_brake_cyl, static_cast<float>(3.0 * (9.0 * 0.1)));

    // Released: down by 1.3 × 0.1 per step, stopping at −0.4.
    p.step(train, 0, 0, held, 0);  // previous notch 5: still the charging rule
    ASSERT_EQ(p.t_last_brake, 0);
    // Taken after the changeover step, so that the next step is the first to use the release rule.
    const float before = p.t_brake_cyl;
    p.step(train, 0, 0, held, 0);
    EXPECT_EQ(p.t_brake_cyl, static_cast<float>(static_cast<double>(0.1f) * -1.3 + static_cast<double>(before)));
    // Even from 1.5 the way down is 1.9 / 0.13, about 15 steps; the remaining ones check that it
    // goes no lower.
    for (int i = 0; i < 30; ++i) p.step(train, 0, 0, held, 0);
    EXPECT_EQ(p.t_brake_cyl, -0.4f);
}

TEST(Physics, NotRunningHoldsTheTrainAndKeepsOdometerAndMaxima) {
    const TrainRecord train = test_train();
    PhysicsInput in = driving();
    in.running = false;
    in.heading = -1.25f;
    Physics p = moving(12);
    p.odometer = 500.5f;
    p.leg_distance = 80;
    p.speed_max = 0.75f;
    p.gradient_force = 2;
    p.curve_sharpness = 3;
    p.t_atc_latch = true;
    p.brake_delta = 4;
    // A step that is not running resets the movement but keeps totals and maxima. The notches are
    // still recorded, so t_last_power becomes 5 although the force is 0.
    p.step(train, 5, 3, in, 7);
    EXPECT_EQ(p.speed, 0.0f);
    EXPECT_EQ(p.odometer, 500.5f);
    EXPECT_EQ(p.leg_distance, 0.0f);
    EXPECT_EQ(p.step_units, 0.0f);
    EXPECT_EQ(p.speed_max, 0.75f);
    EXPECT_EQ(p.gradient_force, 2.0f);
    EXPECT_EQ(p.curve_sharpness, 3.0f);
    EXPECT_EQ(p.t_prev_heading, 1.25f);
    // All three slots take the current notch, whatever the clock, which is why the delta returns
    // to 0. A running step instead writes one slot, with the previous notch.
    EXPECT_EQ(p.brake_hist, (std::array<std::int32_t, 3>{3, 3, 3}));
    EXPECT_EQ(p.brake_delta, 0);
    EXPECT_FALSE(p.t_atc_latch);
    EXPECT_EQ(p.t_force, 0.0f);
    EXPECT_EQ(p.t_last_power, 5);
}

TEST(Physics, SpeedIsClampedAtZeroAndCappedAtTheTopSpeed) {
    TrainRecord strong = test_train();
    strong.traction = 1000;
    // Starts just below the cap, at 27.7777 against 27.77777, so the huge traction must overshoot
    // it within one step.
    Physics p = moving(static_cast<float>(100 * 0.277777));
    p.t_fade = 1;
    p.step(strong, 5, 0, driving(), 0);
    EXPECT_EQ(p.speed, static_cast<float>(0.2777777 * 100.0));

    Physics q = moving(0.001f);
    q.t_last_brake = 8;
    q.t_brake_cyl = 3;
    q.step(test_train(), 0, 8, driving(), 0);
    EXPECT_LT(q.t_accel, 0.0f);
    EXPECT_EQ(q.speed, 0.0f);
    // EXPECT_EQ treats −0.0 and 0.0 as equal, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(q.speed));
}

TEST(Physics, BrakeHistoryIsIndexedByTheSignedClockModuloThree) {
    const TrainRecord train = test_train();
    struct Case {
        std::uint32_t clock;
        std::size_t index;
    };
    // The clock is read as signed and a negative remainder is moved up by 3: 0xFFFFFFFF is −1,
    // giving index 2. An unsigned remainder would give 0 there, and 2 for both of the last rows.
    const Case cases[] = {{0, 0}, {4, 1}, {0xFFFFFFFFu, 2}, {0xFFFFFFFEu, 1}, {0x80000000u, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        Physics p = moving(5);
        p.brake_hist = {1, 1, 1};
        p.t_last_brake = 6;
        p.step(train, 0, 2, driving(), c.clock);
        std::array<std::int32_t, 3> expected{1, 1, 1};
        expected[c.index] = 6;  // the previous step's notch
        EXPECT_EQ(p.brake_hist, expected);
        // The 6 just stored is measured against the older 1s; the new notch 2 is not part of the
        // history yet.
        EXPECT_EQ(p.brake_delta, 5);
        EXPECT_EQ(p.t_last_brake, 2);
    }
}

TEST(Physics, GameOverBrakeCutsPowerAndStopsAtThePlatform) {
    const TrainRecord train = test_train();
    PhysicsInput in = driving();
    in.gameover_brake = true;
    Physics p = moving(0.1f);  // 0.1 − 0.15 < 0: the forces are taken at rest
    p.step(train, 5, 0, in, 0);
    EXPECT_EQ(p.t_last_power, 0);
    EXPECT_EQ(p.speed, 0.0f);

    in.at_next_platform = true;
    Physics q = moving(10);
    // Starting from the released value keeps the brake from adding to the force checked below.
    q.t_brake_cyl = -0.4f;
    q.step(train, 5, 0, in, 0);
    EXPECT_EQ(q.t_last_power, 0);
    // The forces are taken at rest, yet the real starting speed of 10 is still what gets recorded.
    EXPECT_EQ(q.speed_two_back, 10.0f);
    EXPECT_EQ(q.t_force, -5.2f);  // m = 0: no resistance, the air term at rest
}

TEST(Physics, DistancesFollowTheNewSpeed) {
    const TrainRecord train = test_train();
    Physics p = moving(10);
    p.odometer = 100;
    p.leg_distance = 10;
    p.step(train, 0, 0, driving(), 0);
    // Uses the speed after the step, so distances computed from the starting speed of 10 would not
    // match.
    const double d = static_cast<double>(p.speed) * 0.03333333;
    EXPECT_EQ(p.odometer, static_cast<float>(100.0 + d));
    EXPECT_EQ(p.leg_distance, static_cast<float>(10.0 + d));
    EXPECT_EQ(p.step_units, static_cast<float>(static_cast<double>(p.speed) * 0.003333333));
    EXPECT_EQ(p.speed_lost, -10.0f);  // 0 two back, 10 at the start
    EXPECT_EQ(p.speed_two_back, 10.0f);
}

TEST(Physics, SpeedBandBump) {
    struct Case {
        float leg;
        std::int32_t kind;
        bool hit;
        float after;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The band includes 50 and excludes 52, and kinds up to 3 count, negative ones too. A hit adds
    // 2.5, so even 50.0 lands at 52.5, outside the band, and a second call would not hit again.
    const Case cases[] = {
        {50.0f, 0, true, 52.5f}, {51.9f, 3, true, 54.4f}, {49.9f, 1, false, 49.9f},
        {52.0f, 1, false, 52.0f}, {50.5f, 4, false, 50.5f}, {50.5f, -7, true, 53.0f},
    };
    for (const Case& c : cases) {
        Physics p;
        p.leg_distance = c.leg;
        EXPECT_EQ(p.speed_band_bump(c.kind), c.hit) << c.leg;
        EXPECT_EQ(p.leg_distance, c.after) << c.leg;
    }
    Physics p;
    p.leg_distance = nan;
    // Comparisons with NaN are false, so the band test must ask whether the distance is inside;
    // asking whether it is outside and negating the answer would let NaN through.
    EXPECT_FALSE(p.speed_band_bump(0));
}

}  // namespace
}  // namespace vantrel::engine
