#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vantrel/engine/stop_replay.hpp"

namespace vantrel::engine {
namespace {

StopReplay ring_of(const std::vector<float>& samples) {
    StopReplay r;
    for (float s : samples) r.record(s);
    return r;
}

TEST(StopReplay, RecordWrapsAndSetsFull) {
    StopReplay r;
    EXPECT_EQ(r, StopReplay{});
    for (int i = 0; i < 399; ++i) r.record(static_cast<float>(i));
    EXPECT_EQ(r.count, 399u);
    EXPECT_FALSE(r.full);
    r.record(399);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.full);
    r.clear();
    EXPECT_EQ(r.count, 0u);
    EXPECT_FALSE(r.full);
}

TEST(StopReplay, SummarisesAStopShortOfTheObstacle) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        ObstacleResult result;
        float newest_after;
    };
    const Case cases[] = {
        // 5 × 0.02 < 1: no scaling; the first sample at or below 70 m is the first.
        {"short ring", {30, 20, 10, 5}, {0, 4, ObstacleOutcome::StoppedShort}, 5.0f},
        // Starts where the distance first comes within 70 m.
        {"far start", {90, 80, 70.5f, 70, 40, 12}, {3, 3, ObstacleOutcome::StoppedShort}, 12.0f},
        // 60 × 0.02 = 1.2: every sample divided by f32(1.2), so the newest is about 50.
        {"scaled", {120, 90, 60}, {2, 1, ObstacleOutcome::StoppedShort}, 60.0f / 1.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopReplay r = ring_of(c.samples);
        EXPECT_EQ(r.summarise(), c.result);
        EXPECT_EQ(r.samples[c.samples.size() - 1], c.newest_after);
        EXPECT_EQ(r.count, c.samples.size());
    }
    // No sample within 70 m (only NaNs do that: a scaled newest sample is at most 50 m):
    // start 0 and n − 400 samples.
    StopReplay nan_ring;
    for (int i = 0; i < 400; ++i) nan_ring.record(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan_ring.summarise(), (ObstacleResult{0, 0, ObstacleOutcome::StoppedShort}));
}

TEST(StopReplay, AFullRingIsPutInTimeOrderAndScaled) {
    StopReplay r;
    for (int i = 0; i < 400; ++i) r.record(static_cast<float>(500 - i));  // 500 .. 101
    for (int i = 0; i < 100; ++i) r.record(static_cast<float>(120 + 99 - i));  // .. 120
    ASSERT_TRUE(r.full);
    ASSERT_EQ(r.count, 100u);
    const ObstacleResult res = r.summarise();
    // Oldest first: 400 .. 101, then 219 .. 120, each divided by 120 × 0.02 = 2.4.
    EXPECT_EQ(r.samples[0], 400.0f / 2.4f);
    EXPECT_EQ(r.samples[399], 120.0f / 2.4f);
    EXPECT_NEAR(r.samples[399], 50.0f, 4e-6f);
    EXPECT_EQ(res.outcome, ObstacleOutcome::StoppedShort);
    // 168 / 2.4 = 70 is the first at or below 70 m.
    EXPECT_EQ(res.start, 232u);
    EXPECT_EQ(res.samples, 400 - 232);
    EXPECT_EQ(r.count, 100u);
}

TEST(StopReplay, AHitExtendsTheRecordingPastTheObstacle) {
    StopReplay r = ring_of({3.0f, 1.5f, 0.5f, -0.3f});
    const ObstacleResult res = r.summarise();
    EXPECT_EQ(res.outcome, ObstacleOutcome::HitFast);  // e = 0.8
    EXPECT_EQ(r.samples[4], -0.3f - 0.8f);
    EXPECT_FLOAT_EQ(r.samples[5], -1.885f);
    EXPECT_FLOAT_EQ(r.samples[6], -2.655f);
    // e falls by 0.015 per sample: 0.8 / 0.015 → 54 more samples.
    EXPECT_EQ(r.count, 4u + 54u);
    EXPECT_FALSE(r.full);
    EXPECT_EQ(res.start, 0u);
    EXPECT_EQ(res.samples, 58);
    for (std::size_t i = 5; i < r.count; ++i) ASSERT_LT(r.samples[i], r.samples[i - 1]);

    // A slow contact is a plain hit; one sample alone counts the one before as 0.
    StopReplay slow = ring_of({0.1f, -0.05f});
    EXPECT_EQ(slow.summarise().outcome, ObstacleOutcome::Hit);
    StopReplay single = ring_of({-0.2f});
    EXPECT_EQ(single.summarise().outcome, ObstacleOutcome::HitFast);
    EXPECT_EQ(single.samples[1], -0.4f);
}

TEST(StopReplay, AnExtensionThatFillsTheRingWrapsItsCount) {
    StopReplay r;
    for (int i = 0; i < 390; ++i) r.record(100.0f - static_cast<float>(i));
    r.record(-300.0f);  // e = 289 + 300: far more than the 9 places left
    const ObstacleResult res = r.summarise();
    EXPECT_EQ(res.outcome, ObstacleOutcome::HitFast);
    EXPECT_EQ(r.count, 0u);
    EXPECT_TRUE(r.full);
    EXPECT_EQ(res.samples, 400 - static_cast<std::int32_t>(res.start));
    EXPECT_EQ(StopReplay::approach_samples(r, 0).size(), 120u);
}

TEST(StopReplay, AFullRingEndingPastTheObstacleIsNotExtended) {
    StopReplay r;
    for (int i = 0; i < 400; ++i) r.record(static_cast<float>(399 - i) * 0.1f - 0.5f);
    const auto before = r.samples;
    EXPECT_EQ(r.summarise().outcome, ObstacleOutcome::Hit);
    EXPECT_EQ(r.samples, before);  // count 0: already in time order, nothing appended
}

TEST(StopReplay, ApproachSamplesAreTheNewestHundredTwentyOldestFirst) {
    std::vector<float> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(static_cast<float>(50 - i));
    const StopReplay short_ring = ring_of(fifty);
    EXPECT_EQ(StopReplay::approach_samples(short_ring, 0), fifty);
    EXPECT_TRUE(StopReplay::approach_samples(StopReplay{}, 0).empty());

    StopReplay full;
    for (int i = 0; i < 450; ++i) full.record(static_cast<float>(i));
    const auto newest = StopReplay::approach_samples(full, 0);
    ASSERT_EQ(newest.size(), 120u);
    EXPECT_EQ(newest.front(), 330.0f);
    EXPECT_EQ(newest.back(), 449.0f);

    StopReplay long_ring;
    for (int i = 0; i < 200; ++i) long_ring.record(static_cast<float>(i));
    const auto tail = StopReplay::approach_samples(long_ring, 0.5f);
    EXPECT_EQ(tail.front(), 80.5f);
    EXPECT_EQ(tail.back(), 199.5f);
    EXPECT_EQ(long_ring.samples[199], 199.0f);  // the caller's ring is untouched
}

TEST(StopReplay, RunningFarPastGivesAMadeUpCurveFromTwenty) {
    const StopReplay r = ring_of({30, 10, -15});
    const auto curve = StopReplay::approach_samples(r, 0);
    ASSERT_EQ(curve.size(), 120u);
    EXPECT_EQ(curve[0], 20.0f);
    // e = 15 + 20 + 15 + 20 = 70, f = e / 120: the first step.
    EXPECT_EQ(curve[1], static_cast<float>(20.0 - 0.008333333333333333 * 70.0));
    for (std::size_t i = 1; i < curve.size(); ++i) ASSERT_LT(curve[i], curve[i - 1]);
    // A NaN offset counts as an offset: every sample becomes NaN and the recording is kept.
    const auto nan = StopReplay::approach_samples(r, std::numeric_limits<float>::quiet_NaN());
    ASSERT_EQ(nan.size(), 3u);
    EXPECT_TRUE(std::isnan(nan[2]));
    // An offset that brings the newest sample to −10 switches to the made-up curve.
    EXPECT_EQ(StopReplay::approach_samples(ring_of({5, 0}), -10.0f).size(), 120u);
}

}  // namespace
}  // namespace vantrel::engine
