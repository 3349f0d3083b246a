/*
 * Checks how activation runs are widened to match what a camera on the track can see.
 * scene_view_reach moves a run's start to earlier samples and scene_view_reach_collect moves its
 * end to later ones, each leaving the other bound alone. A run names its placement by position in
 * the route's list, and the reach is given as a sample budget, a distance and the largest sideways
 * offset per unit ahead. The model radius and the sample limit are tested on their own.
 */
#include "vantrel/formats/view_reach.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vantrel/base/x87.hpp"
#include "vantrel/testkit/scene_fixture.hpp"

namespace vantrel {
namespace {

using testkit::straight_route;

// The reach tests pass an empty model map, for which model_radius gives 0 whatever the id, so only
// x and z matter to them.
Placement at(float x, float z, std::int32_t id = 5) {
    Placement p;
    p.id = id;
    p.at4 = x;
    p.at12 = z;
    return p;
}

Route reach_route(std::vector<Placement> placements) {
    Route r = straight_route(400);
    // The sample limit is capped at the size of this index, so it gets one entry for each of the
    // 400 points.
    r.activation_index.assign(400, 0);
    r.placements = std::move(placements);
    return r;
}

TEST(ModelRadius, LargestHorizontalVertexDistance) {
    ModelMap models;
    Part a;
    // Coordinates are in 1/256 units and the second one, the height, is ignored: (3, 4) gives 5,
    // the largest over both parts.
    a.vertices = {{0, 2560, 0, 0, 0}, {3 * 256, -9000, 4 * 256, 0, 0}};
    Part b;
    b.vertices = {{-256, 0, 0, 0, 0}};
    models[7] = {a, b};
    Part upright;
    upright.vertices = {{0, 100, 0, 0, 0}, {0, -100, 0, 0, 0}};
    models[8] = {upright};
    models[9] = {};
    EXPECT_EQ(model_radius(models, 7), 5.0f);
    EXPECT_EQ(model_radius(models, 8), 0.0f);
    EXPECT_EQ(model_radius(models, 9), 0.0f);
    EXPECT_EQ(model_radius(models, 10), 0.0f);
    // The id must not be cut to 16 bits, or this one would find model 7.
    EXPECT_EQ(model_radius(models, 65536 + 7), 0.0f);
}

TEST(ViewReach, SampleLimitIsTheCursorLimitCappedAtTheIndex) {
    Route r = reach_route({});
    EXPECT_EQ(view_sample_limit(r), 376u);
    r.activation_index.resize(100);
    EXPECT_EQ(view_sample_limit(r), 100u);
    // The limit above is 24 below the 400 points. An end smaller than that margin must give 0, not
    // a wrapped-around count.
    r.segments[0].end = 20;
    EXPECT_EQ(view_sample_limit(r), 0u);
}

TEST(ViewReach, StartsMoveBackToTheFirstVisiblePosition) {
    // The track runs along +z; sample i stands near z = (i + 1) / 8.
    const Route r = reach_route({at(0, 30), at(0, 10), at(0, 30)});
    const ModelMap models;
    // Pins the sample the cases rely on: placement 0 is at z = 30 and the reach is 10, so it comes
    // into range at z = 20, or (159 + 1) / 8. A change in the route's spacing fails here first.
    const float first_z = track_point_at(r, 159, 0, 0).position.z;
    ASSERT_GE(first_z, 20.0f);
    ASSERT_LT(track_point_at(r, 158, 0, 0).position.z, 20.0f);
    struct Case {
        ActivationRun run;
        std::uint64_t max_samples;
        std::uint64_t start;
    };
    const Case cases[] = {
        {{200, 300, 0}, 1000, 159},
        {{200, 300, 0}, 0, 200},
        {{200, 300, 0}, 10, 190},
        {{200, 300, 1}, 1000, 200},  // behind the camera at 199
        {{1, 300, 0}, 1000, 1},
        {{0, 300, 0}, 1000, 0},
        {{200, 300, 9}, 1000, 200},  // no such placement
        {{150, 300, 0}, 1000, 150},  // out of reach at 149
    };
    for (const auto& c : cases) {
        const auto out = scene_view_reach(r, {c.run}, {c.max_samples, 10.0f, 0.634f}, models);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].start, c.start) << c.run.start << " " << c.max_samples;
        EXPECT_EQ(out[0].end, c.run.end);
    }
}

TEST(ViewReach, LaterRunsOfAPlacementStopAtTheEarlierEnd) {
    const Route r = reach_route({at(0, 30), at(0, 30)});
    const std::vector<ActivationRun> runs = {{200, 300, 0}, {100, 170, 0}, {120, 130, 1}};
    const auto out = scene_view_reach(r, runs, {1000, 10.0f, 0.634f}, {});
    // On its own the run from 200 would move back to 159, but it stops at 170, where the earlier
    // run of placement 0 ends. The result is ordered by start, unlike the input.
    const std::vector<ActivationRun> want = {{100, 170, 0}, {120, 130, 1}, {170, 300, 0}};
    EXPECT_EQ(out, want);
}

// On a curving track with placements about it, every sample a start moves over sees the
// placement, and the walk ends at the lower bound or at a sample that does not.
TEST(ViewReach, MovedStartsSeeThePlacementAllTheWay) {
    Route r = straight_route(400);
    for (std::size_t i = 0; i < 400; ++i) {
        // An arc of radius 50 with 0.2 units between points, so the viewing direction turns from
        // sample to sample.
        const double a = static_cast<double>(i) * 0.004;
        r.slots[i].x = static_cast<float>(50.0 * (1.0 - x87::cos(a)));
        r.slots[i].z = static_cast<float>(50.0 * x87::sin(a));
    }
    r.activation_index.assign(400, 0);
    std::vector<ActivationRun> runs;
    for (std::uint16_t k = 0; k < 12; ++k) {
        const auto i = static_cast<std::size_t>(40 + 25 * k);
        r.placements.push_back(at(r.slots[i].x + (k % 3 == 0 ? 2.0f : -1.5f), r.slots[i].z));
        runs.push_back({i - 20, i + 10, k});
    }
    const ViewReach reach{60, 8.0f, 0.9f};
    const auto out = scene_view_reach(r, runs, reach, {});
    // Restates the visibility rule separately from the tested code: the placement must lie ahead,
    // within 8 units, and at most 0.9 sideways for each unit ahead. At 2 units ahead that allows
    // 1.8 to the side.
    auto sees = [&](std::uint64_t s, const Placement& p) {
        const TrackPose pose = track_point_at(r, s, 0, 0);
        float dx = pose.ahead.x - pose.position.x, dz = pose.ahead.z - pose.position.z;
        const float len = std::sqrt(dx * dx + dz * dz);
        dx /= len;
        dz /= len;
        const float ex = p.at4 - pose.position.x, ez = p.at12 - pose.position.z;
        const float along = dz * ez + dx * ex;
        const float lateral = std::fabs(dz * ex - dx * ez);
        return 0.0f < along && along * 0.9f >= lateral && 8.0f >= std::sqrt(ez * ez + ex * ex);
    };
    std::size_t moved = 0;
    for (const ActivationRun& o : out) {
        // Run k was made for placement k, so the placement number finds the input run even if the
        // output is reordered.
        const ActivationRun& in = runs[o.placement];
        ASSERT_LE(o.start, in.start);
        if (o.start == in.start) continue;
        ++moved;
        for (std::uint64_t s = o.start; s < in.start; ++s) EXPECT_TRUE(sees(s, r.placements[o.placement]));
        const std::uint64_t low = std::max<std::uint64_t>(in.start - reach.max_samples, 1);
        EXPECT_TRUE(o.start == low || !sees(o.start - 1, r.placements[o.placement]));
    }
    // Unmoved runs are skipped above, so without this check the test would pass even if no start
    // ever moved.
    EXPECT_GT(moved, 0u);
}

TEST(ViewReach, CollectMovesEndsWhileTheExtendedViewHoldsThePlacement) {
    const Route r = reach_route({at(0, 30), at(5, 30)});
    struct Case {
        ActivationRun run;
        std::uint64_t max_samples;
        std::uint64_t end;
    };
    // Placement 1 is 5 to the side and the ratio is 2, so it is held until 2.5 units ahead, at z =
    // 27.5. That is sample 219, which makes the exclusive end 220.
    const Case cases[] = {
        {{100, 200, 0}, 400, 200},              // still well inside the source view
        {{100, 200, 1}, 400, 220},              // beside the track: held while along ≥ 2.5
        {{100, 200, 1}, 5, 205},                // bounded by max_samples
        {{100, kNeverOff, 1}, 400, kNeverOff},  // open runs stay open
        {{100, 377, 1}, 400, 377},              // past the sample limit
        {{100, 200, 7}, 400, 200},
    };
    for (const auto& c : cases) {
        // The distance of 0 does not keep ends from moving; here the ratio and the sample budget
        // set the bounds.
        const auto out = scene_view_reach_collect(r, {c.run}, {c.max_samples, 0.0f, 2.0f}, {});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].end, c.end) << c.run.placement << " " << c.max_samples;
        EXPECT_EQ(out[0].start, c.run.start);
    }
}

}  // namespace
}  // namespace vantrel
