/*
 * Feeds the running sound code one tick of train state at a time and compares the commands it
 * queues, in order, as short text. RunSound and the smaller helpers carry counters and positions
 * from one call to the next, so ticks within a test depend on those before them. Reading the text
 * empties the queue, which is why many tests read it once after construction, to discard the motor
 * pitch queued there. The helpers for joint clicks, axle bursts and track areas are also driven
 * alone, with their state held by the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "vantrel/audio/run_sound.hpp"

namespace vantrel::audio {
namespace {

constexpr std::uint16_t kMotor = 0x60;
constexpr std::uint16_t kJoint = 0x61;
constexpr std::uint16_t kBasePitch = 70;

// Stage 3 has the motor, joint and horn above; train row 5 clicks at 1, 3, 5 and 7 tenths of a
// 10-tenth period with every fitting; row 20 (the special row) has period 100.
std::shared_ptr<const SoundTables> tables(std::uint16_t horn = 419) {
    auto t = std::make_shared<SoundTables>();
    // Filler that differs from row 3, so that reading the wrong stage's row gives other ids than
    // the tests expect.
    for (auto& r : t->stage_sound_rows) r = {1, 2, 3, 4};
    t->stage_sound_rows[3] = {kMotor, kJoint, horn, kBasePitch};
    for (auto& r : t->rail_joint_rows) r = {1, 3, 5, 7, 10, 7};
    t->rail_joint_rows[20] = {10, 30, 50, 70, 100, 7};
    return t;
}

// The queued commands as sound-log words ("P9 S9=127 X ...").
std::string text(SoundSystem& s) {
    std::string out;
    // Taking the commands empties the queue, so each call shows just what was queued since the
    // last one.
    for (const SoundCommand& c : s.take_commands()) {
        if (!out.empty()) out += ' ';
        switch (static_cast<SoundCommandKind>(c.kind_byte())) {
        case SoundCommandKind::Play: out += fmt::format("P{:x}", c.id()); break;
        case SoundCommandKind::Release: out += fmt::format("R{:x}", c.id()); break;
        case SoundCommandKind::StopAll: out += 'X'; break;
        // Ids are printed in hex and values in decimal: sound 419 shows as 1a3, and a motor pitch
        // of 70 as S60=70. The cast makes a negative value print as one.
        case SoundCommandKind::SetPitch: out += fmt::format("S{:x}={}", c.id(), static_cast<std::int16_t>(c.value)); break;
        case SoundCommandKind::SetVolume: out += fmt::format("V{:x}={}", c.id(), static_cast<std::int16_t>(c.value)); break;
        case SoundCommandKind::Pause: out += c.flag() ? 'H' : 'U'; break;
        }
    }
    return out;
}

// A train running at a steady speed. The speeds before and after are equal, so no start or stop is
// seen; tests that need one change a field afterwards.
RunInput moving(std::uint64_t train, float v) {
    RunInput in;
    in.train_type = train;
    in.pitch_reference = 120;
    in.speed_before = v;
    in.speed_after = v;
    in.power_ramp = 1;
    in.power_notch_before = 3;
    in.cylinder_change_ticks = 5;
    in.running = true;
    return in;
}

TEST(RunSound, PitchLawOfTrainType) {
    const std::uint8_t expected[] = {0, 0, 3, 3, 2, 2, 3, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (std::uint64_t t = 0; t < std::size(expected); ++t) EXPECT_EQ(pitch_law_of(t), expected[t]) << t;
    // A train type beyond the table falls back to law 0.
    EXPECT_EQ(pitch_law_of(1000), 0);
}

TEST(RunSound, NewSetsTheMotorToItsStandstillPitchAndStagesPast19HaveNoSounds) {
    SoundSystem s(tables());
    const RunSound r(s.tables(), 3, 5, s);
    EXPECT_EQ(text(s), "S60=70");
    EXPECT_EQ(r.motor_pitch, kBasePitch);
    EXPECT_EQ(r.has_brake_air, 1);
    EXPECT_EQ(r.has_jolts, 1);

    const RunSound past(s.tables(), 20, 5, s);
    // With no row to read, the ids and the base pitch are 0, yet the constructor still queues its
    // pitch command, now for id 0.
    EXPECT_EQ(text(s), "S0=0");
    EXPECT_EQ(past.motor_id, 0);
    EXPECT_EQ(past.joint_id, 0);
    EXPECT_EQ(past.horn_id, 0);
    EXPECT_EQ(past.base_pitch, 0);
}

TEST(RunSound, LawThreeKeepsTheRunningNoiseAt127) {
    SoundSystem s(tables());
    RunSound r(s.tables(), 3, 2, s);
    text(s);
    for (float v : {0.5f, 5.0f, 20.0f, 40.0f}) {
        RunInput in = moving(2, v);
        in.power_notch_before = 0;  // no fade either
        r.update(in, s);
        EXPECT_EQ(r.run_pitch, 127) << v;
        EXPECT_NE(text(s).find("S9=127"), std::string::npos) << v;
    }
}

TEST(RunSound, AStoppedTrainResetsTheRunningNoiseEveryTick) {
    SoundSystem s(tables());
    RunSound r(s.tables(), 3, 0, s);
    // Both start away from the reset values, 1 and 127, so that the first tick shows a real reset.
    // The second tick then shows that the commands are sent again even though nothing changed.
    r.run_volume = 90;
    r.run_pitch = 40;
    text(s);
    RunInput in = moving(0, 0);
    for (int tick = 0; tick < 2; ++tick) {
        r.update(in, s);
        EXPECT_EQ(text(s), "R1c V9=1 S9=127 S60=70") << tick;
        EXPECT_EQ(r.run_volume, 1);
        EXPECT_EQ(r.run_pitch, 127);
    }
    // Not running: 28 released, nothing more, the joint and shock state cleared.
    r.joint_state = 3;
    // Set by hand, as is the joint state above, so that the zeros checked below are the work of
    // the tick that is not running.
    r.shock_ticks = 40;
    in.running = false;
    r.update(in, s);
    EXPECT_EQ(text(s), "R1c");
    EXPECT_EQ(r.joint_state, 0);
    EXPECT_EQ(r.shock_ticks, 0);
}

TEST(RunSound, LongHornPlaysAfterMoreThan99TicksAndIsNeverReleased) {
    SoundSystem s(tables(419));
    RunSound r(s.tables(), 3, 0, s);
    text(s);
    RunInput idle = moving(0, 0);
    idle.running = false;
    // Runs one tick and tells whether the horn played. It searches the text instead of comparing
    // it, since an idle tick also queues the release R1c.
    const auto tick = [&](std::uint8_t edge) {
        RunInput in = idle;
        in.horn_edge = edge;
        r.update(in, s);
        return text(s).find("P1a3") != std::string::npos;  // 419
    };
    EXPECT_FALSE(tick(1));  // 0 ticks since the start
    // The refused press above counted as one tick and did not restart the count, so 98 more bring
    // it to 99.
    for (int i = 0; i < 98; ++i) tick(0);
    EXPECT_FALSE(tick(1));  // horn_ticks 99
    EXPECT_TRUE(tick(1));   // 100
    EXPECT_FALSE(tick(1));  // 1 since it played
    r.update([&] { RunInput in = idle; in.horn_edge = 2; return in; }(), s);
    EXPECT_EQ(text(s).find("R1a3"), std::string::npos);

    // A horn other than 419 has neither special rule: it plays on the first press, without a wait,
    // and edge 2 releases it.
    SoundSystem o(tables(7));
    RunSound other(o.tables(), 3, 0, o);
    text(o);
    RunInput in = idle;
    in.horn_edge = 1;
    other.update(in, o);
    EXPECT_EQ(text(o), "P7 R1c");
    in.horn_edge = 2;
    other.update(in, o);
    EXPECT_EQ(text(o), "R7 R1c");
}

// Under laws 0, 1 and 3 the pitch is 6 × v × d in these rows, so 10 and 0.5 give 30; law 2 gives
// more. Results lie between 1 and 127. A value out of range is not clamped to the nearer end: 1e30
// gives 1, where 100 under law 2 gives 127.
TEST(RunSound, MotorPitch) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float v, d;
        std::uint8_t law;
        std::int16_t pitch;
    } cases[] = {
        {10, 1, 0, 60}, {10, 1, 2, 91}, {10, 0.5f, 0, 30}, {1, 1, 0, 6}, {10, 1, 3, 60}, {10, 1, 1, 60},
        {100, 1, 2, 127},  // clamped
        {0.001f, 1, 0, 1}, {10, 0, 0, 1},
        {nan, 1, 0, 1}, {1e30f, 1, 0, 1}, {-1e30f, 1, 0, 1},  // not a number, out of range
    };
    for (const Case& c : cases) EXPECT_EQ(motor_pitch_at(c.v, c.d, c.law), c.pitch) << c.v << " " << c.d << " " << int(c.law);
}

// Each result is 1 - trunc(factor × speed), at most 32767: for speed 20, -2/17 × 20 is -2.35,
// which truncates to -2 and gives 3. A negative speed can bring it to 0, a value the caller must
// not divide by.
TEST(RunSound, PitchDivisor) {
    struct Case {
        double factor;
        float speed;
        std::int16_t d;
    } cases[] = {
        {-2.0 / 17.0, 0, 1}, {-2.0 / 17.0, 20, 3}, {-2.0 / 17.0, 8.4f, 1}, {-0.25, 20, 6},
        {-2.0 / 17.0, -10, 0},      // trunc 1.17 = 1
        {-2.0 / 17.0, 1e9f, 32767}, // saturates
    };
    for (const Case& c : cases) EXPECT_EQ(pitch_divisor(c.factor, c.speed), c.d) << c.speed;
}

TEST(RunSound, ADivisorOfZeroSkipsTheClockStep) {
    SoundSystem s(tables());
    RunSound r(s.tables(), 3, 9, s);  // law 1 divides by the speed before
    r.run_pitch = 127;
    RunInput in = moving(9, -10);
    in.speed_after = 1;
    r.update(in, s);  // no division by zero (the sanitizers would stop here)
    // The pitch keeps the value it had, because the step that would have changed it is skipped as
    // a whole.
    EXPECT_EQ(r.run_pitch, 127);
}

// A fast train clicks twice a period instead of four times, and 22.2 itself counts as fast. The
// state still reaches 4 either way, so it counts click positions passed and not clicks played.
TEST(RunSound, JointClicksPerPeriodAroundTheFastThreshold) {
    struct Case {
        float speed;
        std::uint32_t clicks;
    } cases[] = {{25.0f, 2}, {22.2f, 2}, {22.19f, 4}, {20.0f, 4}};
    const RailJointRow row{1, 3, 5, 7, 10, 4};
    for (const Case& c : cases) {
        SoundSystem s(tables());
        std::int32_t state = 0;
        std::uint32_t clicks = 0;
        // One call for each tenth of the period. The extra 0.001 keeps float rounding from leaving
        // a phase just short of its click position.
        for (int tenth = 0; tenth < 10; ++tenth)
            clicks += joint_clicks(row, true, static_cast<float>(tenth) / 10.0f + 0.001f, c.speed, state, kJoint, s);
        EXPECT_EQ(clicks, c.clicks) << c.speed;
        EXPECT_EQ(state, 4);
        // The next period starts at or before the first click position.
        clicks = joint_clicks(row, true, 1.0f, c.speed, state, kJoint, s);
        EXPECT_EQ(state, 0);
        EXPECT_EQ(s.take_commands().size(), c.clicks);
    }
}

TEST(RunSound, JointClicksNeedAPeriodAndTheFitting) {
    SoundSystem s(tables());
    std::int32_t state = 4;
    // A period of 0 leaves the state untouched, so such a row neither clicks nor restarts.
    EXPECT_EQ(joint_clicks(RailJointRow{1, 3, 5, 7, 0, 4}, true, 0.0f, 10, state, kJoint, s), 0u);
    EXPECT_EQ(state, 4);
    // 0.05 is half a tenth, before the first click position at 1, so this call counts as a new
    // period.
    EXPECT_EQ(joint_clicks(RailJointRow{1, 3, 5, 7, 10, 4}, false, 0.05f, 10, state, kJoint, s), 0u);
    EXPECT_EQ(state, 0);  // the period still restarts
    EXPECT_TRUE(s.take_commands().empty());
}

// Clicks per tick of a burst until it ends, and whether 47 played at the end.
std::pair<std::string, bool> burst(float speed, bool jolts) {
    SoundSystem s(tables());
    AxleBurst b = AxleBurst::start(speed);
    std::string ticks;
    bool jolt = false;
    // The limit turns a burst that does not end into a failed comparison instead of a hang. It
    // must leave room for slow bursts: at speed 0.3 the step is 0.01, and the third channel needs
    // 1450 ticks to climb from -14.5 to 0.
    for (int guard = 0; guard < 10000; ++guard) {
        const bool keep = b.step_once(kJoint, jolts, s);
        std::size_t clicks = 0;
        for (const SoundCommand& c : s.take_commands()) {
            if (c.id() == kJoint) ++clicks;
            if (c.id() == 47) jolt = true;
        }
        if (clicks) ticks += fmt::format("{}:{} ", guard, clicks);
        // Checked after the commands are taken, because the tick that ends a burst can still queue
        // clicks and the closing jolt.
        if (!keep) break;
    }
    return {ticks, jolt};
}

TEST(RunSound, AxleBursts) {
    const AxleBurst b = AxleBurst::start(30);
    // The step is the speed divided by 30, and the channels start at staggered positions below 0,
    // so their clicks follow one another.
    EXPECT_EQ(b.step, 1.0f);
    EXPECT_EQ(b.positions, (std::array<float, 3>{0.0f, -8.0f, -14.5f}));

    // Step 4: channel 0 clicks on ticks 0, 1, 2; channel 1 reaches 0 on tick 2; channel 2
    // (from -14.5) on tick 4; the burst ends when the third channel has clicked twice.
    EXPECT_EQ(burst(120, true), std::make_pair(std::string("0:1 1:1 2:2 3:1 4:2 5:1 "), false));
    // A slow burst on a train with jolts ends with 47; without the fitting it does not.
    EXPECT_TRUE(burst(0.3f, true).second);
    // The same slow speed as above, so the fitting alone makes the difference.
    EXPECT_FALSE(burst(0.3f, false).second);
    // Step 0.5 (× 108 = 54) is not slow; step 0.25 (27) is.
    EXPECT_FALSE(burst(15, true).second);
    EXPECT_TRUE(burst(7.5f, true).second);
}

TEST(RunSound, TrackAreaSounds) {
    SoundSystem s(tables());
    // Shared by the whole table, so the rows have to run in order. When receding, distance is
    // measured from the odometer at which the pass ended, 200: at 240 it is 40, giving volume 128
    // - 40 = 88 and pitch 2 × 40 = 80, both held to 1 to 127. While approaching, the volume rises
    // by 2 for each unit travelled, from 78 at 100 to 98 at 110.
    TrackSoundState st;
    struct Step {
        std::uint16_t area, pass;
        float speed, odometer;
        const char* commands;
    } steps[] = {
        {2, 0, 10, 0, "P2e V2e=100"},                          // m = 36 + 64
        {2, 0, 30, 10, "V2e=127"},                             // min(172, 127)
        {2, 0, 1e30f, 15, "V2e=0"},                            // out of range: 0
        {3, 0, std::nanf(""), 20, "R2e V2e=127 P29 V29=0"},    // not a number: 0
        {0, 1, 10, 100, "R29 P2c S2c=1 V2c=1 V2c=78"},          // approaching: 128 - 2 × 25
        {0, 1, 10, 110, "V2c=98"},
        {1, 1, 10, 150, "V2c=127"},                            // alongside
        {0, 0, 10, 200, "S2c=1 V2c=127"},                      // receding from 200
        {0, 0, 10, 240, "S2c=80 V2c=88"},
        {0, 0, 10, 264, "S2c=127 V2c=64"},                     // -64 is not below -64
        {0, 0, 10, 265, "S2c=127 V2c=63 R2c"},                 // over
        {0, 0, 10, 300, ""},
    };
    for (const Step& p : steps) {
        track_area_sounds(st, p.area, p.pass, p.speed, p.odometer, s);
        EXPECT_EQ(text(s), p.commands) << p.odometer;
    }
    // The release at 265 cleared the pass, which is why the row at 300 queues nothing.
    EXPECT_EQ(st.pass_position, -1);
    EXPECT_EQ(st.pass_mode, kNoPass);
}

TEST(RunSound, MovingUpdateOrder) {
    SoundSystem s(tables());
    RunSound r(s.tables(), 3, 0, s);
    text(s);
    RunInput in = moving(0, 10);
    in.cylinder_change_ticks = 1;
    in.brake_notch_before = 2;
    in.brake_notch_after = 0;
    // With a period of 10 tenths this is 1.5 tenths in, past the click at 1 but short of the one
    // at 3, so there is a single joint click and the joint state becomes 1.
    in.odometer = 0.15f;  // phase 1: the first click
    in.speed_before = 0;  // starting to move: 48
    in.speed_after = 0.5f;
    in.shock = 3;
    r.shock_ticks = 80;
    r.update(in, s);
    // Pins the order as well as the set of commands, so moving a step within update() fails here
    // even if the same sounds are queued. The ids are hex: the start sound 48 is P30, and it comes
    // last.
    EXPECT_EQ(text(s), "P14 P13 V9=1 S9=127 S60=1 P61 P19 P30");
    EXPECT_EQ(r.joint_state, 1);
    EXPECT_EQ(r.shock_ticks, 0);
}

}  // namespace
}  // namespace vantrel::audio
