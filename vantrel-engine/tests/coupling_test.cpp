/*
 * Steps the coupling state machine one tick at a time and checks its cues, points and phase
 * changes. A run goes through kind 0 (intro), 1 (approach), 2 (result) and 3 (finished), and one
 * CouplingState carries everything between calls, so the order of calls within a test matters. The
 * tests after the intro one start from a ready-made approach state and feed it distance, speed and
 * horn. Contact or an exhausted countdown ends the approach, and the result phase then plays out
 * on empty inputs.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "vantrel/engine/coupling.hpp"

namespace vantrel::engine {
namespace {

using CouplingC = CouplingCue;

// Must match what the intro leaves behind, kind 1 at tick 270, or the later tests start from a
// state the intro never produces. The other fields keep their defaults.
CouplingState approaching() {
    CouplingState s;
    s.kind = 1;
    s.tick = 270;
    return s;
}

// One approach tick at `m` metres from the coupling point.
CouplingOutput at(CouplingState& s, float m, float speed, bool horn = false) {
    // The input position is 40 less than the distance, so 9.5 m goes in as -30.5 and contact at 0
    // m as -40.
    return Coupling::step(s, CouplingInput{speed, m - 40.0f, static_cast<std::uint8_t>(horn ? 1 : 0)});
}

TEST(Coupling, TheIntroPlaysItsCuesThenStartsTheApproach) {
    CouplingState s;
    std::map<int, std::vector<CouplingCue>> cues;  // by intro tick
    // Cues are keyed by calls counted from 0, so the one under 9 comes from the tenth step. The
    // kind must still be 0 before the 270th call and 1 after it.
    for (int t = 0; t < 270; ++t) {
        ASSERT_EQ(s.kind, 0) << t;
        const CouplingOutput out = Coupling::step(s, CouplingInput{});
        EXPECT_FALSE(out.stop);
        if (!out.cues.empty()) cues[t] = out.cues;
    }
    const std::map<int, std::vector<CouplingCue>> expected{
        {9, {CouplingC::music(410)}},   {104, {CouplingC::sound(17)}}, {119, {CouplingC::sound(52)}}, {149, {CouplingC::sound(63)}},
        {159, {CouplingC::sound(64)}}, {219, {CouplingC::sound(54)}}, {264, {CouplingC::sound(63)}},
    };
    EXPECT_EQ(cues, expected);
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.tick, 270);
}

TEST(Coupling, DistanceCuesCountDownToAGentleContact) {
    CouplingState s = approaching();
    struct Tick {
        float m;
        std::vector<CouplingCue> cues;
    };
    // Rolling at 0.3 m/s: the stop-mark cue is skipped (the train does not stand there).
    const Tick ticks[] = {
        {9.5f, {CouplingC::sound(55)}},  // the prompt on the first approach tick
        {8.0f, {CouplingC::sound(56)}},
        {7.5f, {}},
        {7.0f, {CouplingC::sound(17)}},
        {6.5f, {CouplingC::sound(57)}},
        {5.0f, {}},
        {4.3f, {}},              // stage 4 without a cue
        {3.0f, {CouplingC::sound(59)}},
        {2.0f, {CouplingC::sound(60)}},
        {1.0f, {CouplingC::sound(61)}},
        {0.5f, {}},
        {0.0f, {CouplingC::of_result(CouplingResult::Coupled), CouplingC::sound(42), CouplingC::jolt(-0.0005f)}},
    };
    // The rows share one state and must run in falling distance. A cue sounds once, on the tick
    // that crosses its distance, so 7.5 m, between two of them, is silent.
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.m);
        const CouplingOutput out = at(s, t.m, 0.3f);
        EXPECT_EQ(out.cues, t.cues);
    }
    // J = int((0.3 − 0.1388…) × 18.18…) = 2: 8 seconds; the horn was forfeited by moving.
    EXPECT_EQ(s.points, 8);
    EXPECT_EQ(s.horn_state, 255);
    EXPECT_EQ(s.cue_stage, 7);
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.result, static_cast<std::uint8_t>(CouplingResult::Coupled));
    EXPECT_EQ(s.tick, 1);
    // Twelve steps were made, but the contact step counts neither here nor in the countdown, which
    // leaves 11 for both.
    EXPECT_EQ(s.approach_ticks, 11);
    EXPECT_EQ(s.countdown, 1801 - 11);
}

TEST(Coupling, HornAndStopMarkRewardsWhileStanding) {
    CouplingState s = approaching();
    at(s, 20.0f, 0.0f, true);  // standing, horn before moving: 3
    EXPECT_EQ(s.points, 3);
    EXPECT_EQ(s.horn_state, 255);
    at(s, 20.0f, 0.0f, true);  // only once
    EXPECT_EQ(s.points, 3);
    // Three rolling ticks cross one cue distance each and bring cue_stage to 3, so that the stop
    // mark is next.
    at(s, 7.9f, 0.5f);
    at(s, 6.9f, 0.5f);
    at(s, 6.4f, 0.5f);
    EXPECT_EQ(s.cue_stage, 3);
    // Stopped at the mark between 4.5 and 6.5 m: 5, and a horn there earns 2 more.
    EXPECT_EQ(at(s, 5.5f, 0.0f).cues, (std::vector<CouplingCue>{CouplingC::sound(58)}));
    EXPECT_EQ(s.points, 8);
    // The stop opens a second horn reward although the first had already closed at 255. The points
    // so far are 3 + 5 = 8.
    EXPECT_EQ(s.horn_state, 1);
    at(s, 5.5f, 0.0f, true);
    EXPECT_EQ(s.points, 10);
    at(s, 5.5f, 0.0f, true);
    EXPECT_EQ(s.points, 10);

    // Moving before the horn forfeits it.
    CouplingState t = approaching();
    at(t, 20.0f, 0.1f);
    at(t, 20.0f, 0.0f, true);
    EXPECT_EQ(t.points, 0);
    EXPECT_EQ(t.horn_state, 255);
}

TEST(Coupling, ContactSpeedDecidesTheResult) {
    struct Case {
        float speed;
        std::int32_t points_before;
        CouplingResult result;
        std::vector<CouplingCue> cues;
        std::int32_t points;
        bool hint;
    };
    // A coupling adds 10 − J to the points held: at 0.3 m/s J is 2, so 10 becomes 18. At 0.6944
    // m/s, int((0.6944 − 0.1388) × 18.18) = 10 adds nothing. A contact that is too weak or too
    // fast clears the points already earned.
    const Case cases[] = {
        {0.1f, 5, CouplingResult::TooWeak, {CouplingC::of_result(CouplingResult::TooWeak), CouplingC::sound(43)}, 0, true},
        {0.3f, 10, CouplingResult::Coupled,
         {CouplingC::of_result(CouplingResult::Coupled), CouplingC::sound(42), CouplingC::jolt(-0.0005f)}, 18, false},
        // J = 10 with no points before: 0 becomes 1.
        {0.6944f, 0, CouplingResult::Coupled,
         {CouplingC::of_result(CouplingResult::Coupled), CouplingC::sound(42), CouplingC::jolt(-0.0005f)}, 1, false},
        {1.0f, 10, CouplingResult::TooFast,
         {CouplingC::of_result(CouplingResult::TooFast), CouplingC::sound(43), CouplingC::sound(47), CouplingC::jolt(-0.004f)}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        CouplingState s = approaching();
        // Stage 7 is where the distance cues end, so only the contact's own cues can appear in the
        // output.
        s.cue_stage = 7;
        s.points = c.points_before;
        const CouplingOutput out = at(s, -0.2f, c.speed);
        EXPECT_EQ(out.cues, c.cues);
        EXPECT_TRUE(out.stop);
        EXPECT_EQ(s.points, c.points);
        EXPECT_EQ(s.result, static_cast<std::uint8_t>(c.result));
        EXPECT_EQ(out.hint.has_value(), c.hint);
        if (c.hint) {
            EXPECT_EQ(*out.hint, (CouplingHint{15, 90}));
        }
        EXPECT_EQ(s.dist_m, 0.0f);       // past the point: the distance reads 0
        EXPECT_EQ(s.dist_whole, 0);      // int(−0.2)
    }
}

TEST(Coupling, ResultTicksThenTheCouplingFinishes) {
    CouplingState s = approaching();
    s.cue_stage = 7;
    s.points = 7;
    at(s, 0.0f, 0.3f);  // contact: Coupled with 7 + 8 points
    std::map<int, std::vector<CouplingCue>> cues;
    std::map<int, std::int32_t> paid;
    int look = -1;
    int calls = 0;
    while (s.kind == 2 && calls < 1000) {
        // Taken before the step, because the step advances it; the map keys therefore name the
        // tick being processed.
        const int t = s.tick;
        const CouplingOutput out = Coupling::step(s, CouplingInput{});
        ++calls;
        ASSERT_TRUE(out.stop);
        if (!out.cues.empty()) cues[t] = out.cues;
        if (out.points) paid[t] = *out.points;
        if (s.coupled_look && look < 0) look = t;
    }
    const std::map<int, std::vector<CouplingCue>> expected{
        {40, {CouplingC::sound(19)}}, {58, {CouplingC::sound(16)}}, {65, {CouplingC::sound(14)}},
        {95, {CouplingC::sound(62)}}, {200, {CouplingC::stop_sounds()}},
    };
    EXPECT_EQ(cues, expected);
    EXPECT_EQ(paid, (std::map<int, std::int32_t>{{120, 15}}));
    EXPECT_EQ(look, 60);
    // Contact left the tick at 1, and tick 200 ends the phase without moving on, so ticks 1 to 200
    // take 200 calls.
    EXPECT_EQ(calls, 200);
    EXPECT_EQ(s.kind, 3);
    EXPECT_EQ(s.tick, 200);
    const CouplingOutput finished = Coupling::step(s, CouplingInput{});
    EXPECT_EQ(finished, CouplingOutput{});
}

TEST(Coupling, RunningOutTheApproachEndsWithTimeUp) {
    CouplingState s = approaching();
    int prompts = 0;
    // The countdown starts at 1801 and loses one per step, so the values tested run from 1800 to
    // 0. That gives 21 multiples of 90 and 20 values with remainder 70, the 41 prompts expected
    // below.
    for (int i = 0; i < 1801; ++i) {
        const CouplingOutput out = at(s, 30.0f, 0.0f);
        ASSERT_FALSE(out.stop) << i;
        prompts += static_cast<int>(out.cues.size());
    }
    EXPECT_EQ(prompts, 41);  // Sound 55 every 90 ticks from the first, Sound 63 20 ticks before each next
    EXPECT_EQ(s.countdown, 0);
    const CouplingOutput up = at(s, 30.0f, 0.0f);
    EXPECT_EQ(up.cues, (std::vector<CouplingCue>{CouplingC::of_result(CouplingResult::TimeUp)}));
    EXPECT_TRUE(up.stop);
    EXPECT_TRUE(s.coupled_look);
    EXPECT_EQ(s.kind, 2);
    int calls = 0;
    while (s.kind == 2) {
        Coupling::step(s, CouplingInput{});
        ++calls;
    }
    // After a time-up the result phase lasts 20 calls, not the 200 that follow a coupling.
    EXPECT_EQ(calls, 20);
}

TEST(Coupling, PromptsNearTheMarkAfterAStopThere) {
    CouplingState s = approaching();
    s.cue_stage = 4;
    s.approach_ticks = 31;
    s.countdown = 91;  // (91 − 1) mod 90 = 0
    EXPECT_EQ(at(s, 5.0f, 0.0f).cues, (std::vector<CouplingCue>{CouplingC::sound(55)}));
    // Each step takes one off the countdown, so it is set back to keep the prompt due and let only
    // the distance decide.
    s.countdown = 91;
    EXPECT_TRUE(at(s, 3.1f, 0.0f).cues.empty());  // below 3.2 m
    s.countdown = 91;
    s.approach_ticks = 30;
    EXPECT_TRUE(at(s, 5.0f, 0.0f).cues.empty());
    s.countdown = 71;  // (71 − 1) mod 90 = 70
    EXPECT_EQ(at(s, 12.0f, 0.0f).cues, (std::vector<CouplingCue>{CouplingC::sound(63)}));
    EXPECT_EQ(s.dist_whole, 12);
    EXPECT_EQ(s.kmh, 0);
    at(s, 12.0f, 2.5f);
    // 2.5 m/s × 3.6 = 9 km/h.
    EXPECT_EQ(s.kmh, 9);
}

}  // namespace
}  // namespace vantrel::engine
