/*
 * Pins down the numbers of the obstacle scene, a record that make() builds from a ring of samples
 * and that step() then advances until it reports done. While the countdown is positive, a step
 * consumes the sample at the cursor; later steps carry on with the body and its pieces alone. Most
 * tests build a record through scene(), step it and compare its fields and sound requests with
 * worked values. Where a test needs a later state, it writes the body or pieces directly before
 * stepping.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vantrel/engine/obstacle_scene.hpp"

namespace vantrel::engine {
namespace {

using R = SoundRequest;

// samples may hold at most kStopReplaySamples values, because the copy has no bounds check; the
// rest of the ring stays zero. start becomes the cursor and n the countdown, so scene({}, 0, 0)
// has nothing left to replay. The start requests are dropped here.
ObstacleSceneRecord scene(const std::vector<float>& samples, std::uint64_t start, std::int32_t n,
                          ObstacleOutcome outcome = ObstacleOutcome::Hit) {
    std::array<float, kStopReplaySamples> ring{};
    for (std::size_t i = 0; i < samples.size(); ++i) ring[i] = samples[i];
    return ObstacleSceneRecord::make(ring, ObstacleResult{start, n, outcome}).record;
}

TEST(ObstacleScene, StartsAtItsStartValuesWithTheStartRequests) {
    std::array<float, kStopReplaySamples> ring{};
    ring[5] = 12.5f;
    const ObstacleSceneStart s =
        ObstacleSceneRecord::make(ring, ObstacleResult{5, 40, ObstacleOutcome::HitFast});
    // Comparing whole vectors fixes the order too: the pitched 44 comes before 26.
    EXPECT_EQ(s.requests, (std::vector<R>{R::request_pitched(44, 16), R::request(26)}));
    const ObstacleSceneRecord& r = s.record;
    EXPECT_EQ(r.samples, ring);
    EXPECT_EQ(r.cursor, 5u);
    EXPECT_EQ(r.countdown, 40);
    EXPECT_EQ(r.outcome, ObstacleOutcome::HitFast);
    EXPECT_EQ(r.body, (Vec3{0.1f, 0.15f, 2.4f}));
    EXPECT_EQ(r.heading, 1.5707964f);
    EXPECT_EQ(r.eye, (Vec3{2.8f, 0.8f, 3.8f}));
    EXPECT_EQ(r.target, (Vec3{-4.0f, 0.0f, -2.2f}));
    EXPECT_FALSE(r.previous.has_value());
    EXPECT_EQ(r.pieces[0].offset, (Vec3{0.05f, -0.05f, 0.12f}));
    EXPECT_EQ(r.pieces[5].offset, (Vec3{-0.05f, -0.05f, -0.18f}));
    EXPECT_EQ(r.pieces[7].offset, (Vec3{-0.05f, -0.05f, -0.33f}));
    EXPECT_EQ(r.pieces[3].position, r.body);
}

TEST(ObstacleScene, TheCameraFollowsTheReplayedSampleWithinItsClamps) {
    struct Case {
        float sample;
        Vec3 eye;
        float target_z;
    };
    // Zero is a breakpoint between the clamps: target z falls by 4.0 over the 40 below it and by
    // 4.4 over the 30 above, so no single straight line fits these rows.
    const Case cases[] = {
        {0.0f, {2.9f, 0.8f, 2.2f}, 2.2f},
        {30.0f, {2.8f, 0.8f, 3.8f}, -2.2f},   // the start values
        {45.0f, {2.8f, 0.8f, 3.8f}, -2.2f},   // clamped to 30
        {-40.0f, {3.1f, 0.8f, 1.0f}, 6.2f},
        {-50.0f, {3.1f, 0.8f, 1.0f}, 6.2f},   // clamped to −40
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        ObstacleSceneRecord r = scene({c.sample, 100.0f}, 0, 5);
        r.step();
        // The record keeps the raw sample, such as 45; the clamp applies to the camera alone.
        EXPECT_EQ(r.sample, c.sample);
        EXPECT_FLOAT_EQ(r.eye.x, c.eye.x);
        EXPECT_EQ(r.eye.y, 0.8f);
        EXPECT_FLOAT_EQ(r.eye.z, c.eye.z);
        EXPECT_EQ(r.target.x, -4.0f);
        EXPECT_EQ(r.target.y, 0.0f);
        EXPECT_FLOAT_EQ(r.target.z, c.target_z);
        EXPECT_EQ(r.cursor, 1u);
        ASSERT_TRUE(r.previous.has_value());
        EXPECT_EQ(r.previous->eye, (Vec3{2.8f, 0.8f, 3.8f}));
    }
}

// The comparison looks ahead: each step checks its sample against the next one in the ring. The
// third step reads 8 with 7 to follow, so it releases nothing although the sample before it was
// also 8.
TEST(ObstacleScene, EqualConsecutiveSamplesReleaseTheRunningSound) {
    ObstacleSceneRecord r = scene({8, 8, 8, 7}, 0, 3, ObstacleOutcome::StoppedShort);
    EXPECT_EQ(r.step().requests, (std::vector<R>{R::release(26)}));
    EXPECT_EQ(r.step().requests, (std::vector<R>{R::release(26)}));
    EXPECT_TRUE(r.step().requests.empty());
    EXPECT_EQ(r.prev_sample, 8.0f);
    EXPECT_EQ(r.sample, 8.0f);
}

// Contact happens when the samples cross zero. The cursor starts at 1, so ring[0] serves as the
// previous sample and Δ is ring[0] − ring[1], for example 0.05 − (−0.1) = 0.15.
TEST(ObstacleScene, ContactPushesGentlyOrTipsTheObstacleOver) {
    {
        // Δ = 0.15: push 0.075, damped by 0.8, then the step's friction.
        ObstacleSceneRecord r = scene({0.05f, -0.1f, -0.2f}, 1, 2);
        const auto res = r.step();
        EXPECT_EQ(res.requests, (std::vector<R>{R::request(42)}));
        EXPECT_EQ(r.lift_speed, static_cast<float>(-0.01));
        EXPECT_EQ(r.tilt_rate, 0.0f);
        EXPECT_FLOAT_EQ(r.push_speed, 0.06f - 0.016f);
        EXPECT_FLOAT_EQ(r.heading, 1.5707964f - 0.075f);
    }
    {
        // Δ = 0.8: request 27, lift 0.184 and tipping 0.28 per step.
        ObstacleSceneRecord r = scene({0.5f, -0.3f, -0.4f}, 1, 2);
        const auto res = r.step();
        EXPECT_EQ(res.requests, (std::vector<R>{R::request(27)}));
        EXPECT_FLOAT_EQ(r.tilt, 0.28f);
        EXPECT_FLOAT_EQ(r.tilt_rate, 0.28f);
        EXPECT_FLOAT_EQ(r.lift_speed, 0.184f - 0.01f);
        EXPECT_FLOAT_EQ(r.body.y, 0.15f + 0.184f);
        // The body moves by the full push, 0.8 / 2 = 0.4, before friction takes 0.016 off the
        // speed. The 0.8 damping of the gentle case does not apply here.
        EXPECT_FLOAT_EQ(r.body.z, 2.4f + 0.4f);
        EXPECT_FLOAT_EQ(r.push_speed, 0.4f - 0.016f);
    }
    {
        // Short of the obstacle there is no contact.
        ObstacleSceneRecord r = scene({3, 2, 1}, 1, 2);
        EXPECT_TRUE(r.step().requests.empty());
        EXPECT_EQ(r.push_speed, 0.0f);
        EXPECT_EQ(r.body.z, 2.4f);
    }
}

TEST(ObstacleScene, PiecesBreakLooseInOrderWithTheBodysTravel) {
    struct Case {
        float z;
        std::uint64_t loose;
    };
    // The rows fit one piece per 0.3 of travel from 2.4, rounded toward zero: 3.1 gives 0.7 / 0.3
    // = 2.33, so 2. Travel of −0.29 also gives 0, and 9.0 stops at the eight pieces there are.
    const Case cases[] = {{2.4f, 0}, {2.69f, 0}, {2.11f, 0}, {2.75f, 1}, {3.1f, 2}, {4.8f, 8}, {9.0f, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        ObstacleSceneRecord r = scene({}, 0, 0);
        r.body.z = c.z;
        r.step();
        EXPECT_EQ(r.loose, c.loose);
        // Pieces that are still attached ride with the body at their offset.
        for (std::size_t k = c.loose; k < 8; ++k)
            EXPECT_FLOAT_EQ(r.pieces[k].position.z, c.z + r.pieces[k].offset.z) << k;
    }
}

TEST(ObstacleScene, ALoosePieceBouncesOffTheGround) {
    ObstacleSceneRecord r = scene({}, 0, 0);
    r.body.z = 5.0f;  // every piece loose
    // A fall of 0.01 from 0.005 would end below the ground, so this piece bounces and its height
    // is set to 0. The next piece is high enough to stay in the air.
    r.pieces[0].position = Vec3{1.0f, 0.005f, 1.0f};
    r.pieces[0].velocity = Vec3{0.5f, -0.01f, 0.25f};
    r.pieces[1].position = Vec3{1.0f, 1.0f, 1.0f};
    r.pieces[1].velocity = Vec3{0.5f, -0.01f, 0.25f};
    r.step();
    // cursor 0: θ = 0, so the new horizontal speed is (cos, sin) × 0.02 = (0.02, 0).
    EXPECT_EQ(r.pieces[0].position, (Vec3{1.5f, 0.0f, 1.25f}));
    EXPECT_EQ(r.pieces[0].velocity.x, 0.02f);
    EXPECT_EQ(r.pieces[0].velocity.z, 0.0f);
    // Gravity comes before the bounce: −0.01 − 0.01 = −0.02, and reversing that at 0.8 strength
    // gives 0.016.
    EXPECT_FLOAT_EQ(r.pieces[0].velocity.y, 0.016f);
    // In the air: moved by its old velocity, gravity applied, horizontal speed kept.
    EXPECT_EQ(r.pieces[1].position, (Vec3{1.5f, 0.99f, 1.25f}));
    EXPECT_EQ(r.pieces[1].velocity, (Vec3{0.5f, static_cast<float>(static_cast<double>(-0.01f) - 0.01), 0.25f}));
}

TEST(ObstacleScene, RunsItsSamplesThenOneHundredTwentyOneStepsAndReportsDone) {
    struct Case {
        ObstacleOutcome outcome;
        bool crash;
    };
    for (const Case c : {Case{ObstacleOutcome::StoppedShort, false}, Case{ObstacleOutcome::Hit, true},
                         Case{ObstacleOutcome::HitFast, true}}) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        ObstacleSceneRecord r = scene({9, 8, 7, 6}, 0, 3, c.outcome);
        int steps = 0;
        int crash_at = -1;
        ObstacleSceneStepResult res;
        do {
            // Read before the step, which lowers it; a crash at −10 is therefore the 14th step
            // when the countdown starts at 3.
            const std::int32_t countdown = r.countdown;
            res = r.step();
            ++steps;
            for (const R& q : res.requests)
                if (q == R::request(245)) crash_at = countdown;
        } while (!res.done && steps < 1000);
        // Countdowns 3 to 1 replay samples and 0 to −120 make the 121 further steps; the call that
        // finds −121 reports done and leaves the countdown alone.
        EXPECT_EQ(steps, 3 + 121 + 1);
        EXPECT_EQ(r.cursor, 3u);
        EXPECT_EQ(crash_at, c.crash ? -10 : -1);
        const std::vector<R> releases{R::release(44), R::release(27), R::release(26)};
        EXPECT_EQ(res.requests, releases);
        EXPECT_EQ(r.countdown, -121);
        // Stepping a finished scene is repeatable: it reports done and sends the same releases
        // again.
        const auto again = r.step();
        EXPECT_TRUE(again.done);
        EXPECT_EQ(again.requests, releases);
    }
}

}  // namespace
}  // namespace vantrel::engine
