/*
 * Checks how a position moves along a route and how it becomes a pose in space. A TrackPos is a
 * point index plus a remainder t; TrackCursor::advance adds a distance to t and trades it for
 * index steps of 0.125. track_point_at then interpolates between neighbouring points to give a
 * position and a point ahead, from which directions and frames are built. Float results are mostly
 * compared exactly, so the order of operations matters. The last test runs the cursor on the legs
 * of a synthetic game.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/track.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::RouteBuilder;

// A route that does not parse is recorded as a failure and replaced by an empty one, so the caller
// goes on without reading an error as a value.
Route parse(const RouteBuilder& b) {
    auto r = Route::parse(b.bytes());
    if (!r) ADD_FAILURE() << to_string(r.error());
    return r.value_or(Route{});
}

// Floats compared bit for bit, NaNs of any payload alike.
bool same(float a, float b) {
    // Comparing bits also tells 0.0f from -0.0f, which == would treat as equal.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

TEST(TrackCursor, AdvancesInStepsBetweenTheFloorAndTheLimit) {
    // 400 points between a start and an end marker: first 1, end 401, end marker counted, so
    // the limit is 401 + 1 - 1 - 24 = 377.
    const Route route = parse(RouteBuilder::minimal(400));
    RouteBuilder short_builder = RouteBuilder::minimal(20);
    short_builder.stops.clear();
    const Route short_route = parse(short_builder);  // 21 + 1 - 1 - 24 < 0: limit 0

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        const Route* route;
        std::uint64_t index;
        float t;
        float distance;
        std::uint64_t want_index;
        float want_t;
    };
    // A step forward is taken while t is above 0.125, a step back while t is below 0, so t = 0.125
    // stays put. From index 19, t = 37.5 is 300 steps' worth, of which 299 are taken: index 318
    // with 0.125 left. The expected t repeats the additions one at a time, because a single
    // multiplication could round differently. NaN fails both comparisons and changes no index.
    // 3000000.25f is in a range where floats are 0.25 apart: the first step rounds to 3000000.0,
    // and the next one rounds back to it.
    const Case cases[] = {
        {"two steps", &route, 20, 0.0f, 0.3f, 22, (0.3f - 0.125f) - 0.125f},
        {"exactly one step stays", &route, 20, 0.0f, 0.125f, 20, 0.125f},
        {"back at the floor", &route, 12, 0.1f, -0.2f, 12, (0.1f + -0.2f) + 0.125f},
        {"back from 0 to the floor", &route, 0, 0.0f, -0.01f, 12, -0.01f + 0.125f},
        {"back three steps from 13", &route, 13, 0.0f, -0.3f, 12, ((-0.3f + 0.125f) + 0.125f) + 0.125f},
        {"at the limit", &route, 377, 0.0f, 1.0f, 377, 0.125f},
        {"into the limit", &route, 370, 0.0f, 2.0f, 377, 0.125f},
        {"above the limit drops to it", &route, 500, 0.2f, 0.0f, 377, 0.2f - 0.125f},
        {"above the limit without a step", &route, 500, 0.1f, 0.0f, 500, 0.1f},
        {"forward below the floor", &route, 5, 0.2f, 0.0f, 6, 0.2f - 0.125f},
        {"a leg start", &route, 19, 37.5f, 0.0f, 318, 0.125f},
        {"far forward", &route, 0, 0.0f, 1000.0f, 377, 0.125f},
        {"far back", &route, 300, 0.0f, -1000.0f, 12, 0.0f},
        {"limit 0 on a short route", &short_route, 12, 0.0f, 0.2f, 0, 0.2f - 0.125f},
        {"NaN t", &route, 30, nan, 0.5f, 30, nan},
        {"NaN distance", &route, 30, 0.0f, nan, 30, nan},
        // Steps that never end as written: forward ends at the limit, backward on the floor.
        {"+infinity", &route, 30, 0.0f, inf, 377, 0.125f},
        {"-infinity", &route, 30, 0.0f, -inf, 12, 0.0f},
        {"too large to step", &route, 30, 0.0f, 1e8f, 377, 0.125f},
        {"too large to step back", &route, 30, 0.0f, -1e8f, 12, 0.0f},
        {"stalls after a step", &route, 30, 3000000.25f, 0.0f, 377, 0.125f},
        {"infinity on a short route", &short_route, 12, 0.0f, inf, 0, 0.125f},
    };
    for (const Case& c : cases) {
        // advance changes the position in place, so each case starts from a fresh one.
        TrackPos pos{c.index, c.t};
        TrackCursor::advance(pos, *c.route, c.distance);
        EXPECT_EQ(pos.engine_index, c.want_index) << c.name;
        EXPECT_TRUE(same(pos.t, c.want_t)) << c.name << ": t " << pos.t << ", want " << c.want_t;
    }
}

TEST(TrackPointAt, InterpolatesInSinglePrecisionAsTheGameDoes) {
    // No markers: first 0, so index i puts the pose between points i + 1 and i + 2.
    RouteBuilder b = RouteBuilder::minimal(8);
    // Without markers or stops the points alone decide the indices, which keeps the expected
    // values below simple to derive.
    b.stops.clear();
    b.segments[0].start_marker = b.segments[0].end_marker = false;
    auto& p = b.segments[0].points;
    p[0] = {0.0f, 0.0f, 0, 0};
    p[1] = {3.0f, 100.5f, -32768, 0};
    p[2] = {3.5f, 7.75f, 32767, 0};
    p[3] = {-2.5f, 1e6f, 100, 0};
    // This x and the next point's are neighbouring floats, 2 apart, so an interpolated x must
    // round to one of them and the order of operations can show.
    p[4] = {16777216.0f, 0.1f, 0, 0};
    p[5] = {16777218.0f, -0.3f, 4096, 0};
    p[6] = {0.7f, 0.9f, -4096, 0};
    p[7] = {1.3f, 1.1f, 2048, 0};
    const Route route = parse(b);

    auto lerp = [](float a, float c, float s) { return a + (c - a) * s; };
    // Heights are stored in 1/4096 units: -32768 becomes -8 and 32767 becomes 7.999755859375.
    auto h = [](std::int16_t v) { return static_cast<float>(v) * 0.000244140625f; };
    struct Case {
        std::uint64_t index;
        float t;
        float lift;
    };
    const Case cases[] = {{0, 0.0f, 0.0f}, {0, 0.125f, 0.0f}, {0, 0.07f, 1.25f},
                          {1, 0.031f, -0.5f}, {3, 0.1f, 0.3f}, {5, 0.0625f, 0.0f},
                          {5, 0.11f, 2.0f}};
    bool form_matters = false;
    for (const Case& c : cases) {
        const TrackPose pose = track_point_at(route, c.index, c.t, c.lift);
        // The point ahead uses the pair one further on. At index 5 that pair would run past point
        // 7, so g is held there and the interpolation collapses onto the last point.
        const std::size_t e = c.index + 1, f = e + 1, g = std::min<std::size_t>(e + 2, 7);
        // t covers one step, 0 to 0.125, so times 8 it becomes a fraction from 0 to 1.
        const float s = c.t * 8.0f;
        const TrackPose want{
            {lerp(p[e].x, p[f].x, s), c.lift + lerp(h(p[e].height), h(p[f].height), s), lerp(p[e].z, p[f].z, s)},
            {lerp(p[f].x, p[g].x, s), lerp(h(p[f].height), h(p[g].height), s) + c.lift, lerp(p[f].z, p[g].z, s)}};
        EXPECT_TRUE(same(pose.position.x, want.position.x) && same(pose.position.y, want.position.y) &&
                    same(pose.position.z, want.position.z) && same(pose.ahead.x, want.ahead.x) &&
                    same(pose.ahead.y, want.ahead.y) && same(pose.ahead.z, want.ahead.z))
            << "index " << c.index << " t " << c.t;
        // The data tells the game's form from the other usual one.
        const float other = p[e].x * (1.0f - s) + p[f].x * s;
        const float other_ahead = p[f].x * (1.0f - s) + p[g].x * s;
        form_matters = form_matters || !same(other, want.position.x) || !same(other_ahead, want.ahead.x);
    }
    // Guards the test itself: if both forms rounded alike on all this data, the comparisons above
    // could not tell which one is in use.
    EXPECT_TRUE(form_matters);

    // t = 0 sits on point e, t = 0.125 on point f; the extreme heights.
    EXPECT_EQ(track_point_at(route, 0, 0.0f, 0.0f),
              (TrackPose{{3.0f, -8.0f, 100.5f}, {3.5f, 7.999755859375f, 7.75f}}));
    EXPECT_EQ(track_point_at(route, 0, 0.125f, 0.0f).position, (Vec3{3.5f, 7.999755859375f, 7.75f}));
    // At the last pair, ahead is built towards the last point itself.
    EXPECT_EQ(track_point_at(route, 5, 0.06f, 0.0f).ahead, (Vec3{1.3f, 0.5f, 1.1f}));
}

TEST(TrackPose, DirectionsAndFramesWithTheirDegenerateGuards) {
    // Two equal points have no direction. segment_direction then falls back to +z, whereas
    // segment_frame keeps the position and leaves all three axes zero.
    const TrackPose still{{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}};
    EXPECT_EQ(segment_direction(still), (Vec3{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(segment_frame(still), (PoseFrame{{1.0f, 2.0f, 3.0f}, {}, {}, {}}));

    const TrackPose along_z{{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 5.0f}};
    EXPECT_EQ(segment_direction(along_z), (Vec3{0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(segment_frame(along_z),
              (PoseFrame{{1.0f, 2.0f, 3.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}));

    // Climbing 3 in 4: up is the cross product, leaning back.
    const TrackPose climb{{0.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 4.0f}};
    // The offset (0, 3, 4) has length 5, giving 0.6 and 0.8. With right at (-1, 0, 0), up is right
    // cross forward = (0, 0.8, -0.6).
    EXPECT_EQ(segment_direction(climb), (Vec3{0.0f, 0.6f, 0.8f}));
    EXPECT_EQ(segment_frame(climb),
              (PoseFrame{{}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.8f, -0.6f}, {0.0f, 0.6f, 0.8f}}));
    EXPECT_EQ(segment_frame_between({0.0f, 0.0f, 0.0f}, {0.0f, 3.0f, 4.0f}), segment_frame(climb));

    // Straight up: forward has no horizontal part, so right stays zero.
    const PoseFrame up = segment_frame({{0.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}});
    EXPECT_EQ(up.forward, (Vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(up.right, (Vec3{0.0f, 0.0f, 0.0f}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN offset must not be taken for the zero-length case, which would hide it behind the +z
    // fallback.
    EXPECT_TRUE(std::isnan(segment_direction({{0.0f, 0.0f, 0.0f}, {nan, 0.0f, 1.0f}}).z));

    // Measured along the direction alone: the pose is at z = 3 and the point at z = 1, so 2,
    // whatever the offset in x and y. A point past the pose, at z = 4.5, gives 3 - 4.5 = -1.5.
    EXPECT_EQ(distance_behind(along_z, {5.0f, 1.0f, 1.0f}), 2.0f);
    EXPECT_EQ(distance_behind(along_z, {1.0f, 2.0f, 4.5f}), -1.5f);

    const Affine3 m{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    // The first three triples are weighted by x, y and z, and the fourth is added: 1 * 1 + 10 * 4
    // + 100 * 7 + 10 = 751.
    EXPECT_EQ(transform_point(m, {1.0f, 10.0f, 100.0f}), (Vec3{751.0f, 863.0f, 975.0f}));
}

TEST(SyntheticGame, EveryLegStartsOnItsRouteAndRunsToItsStop) {
    const auto game = testkit::synthetic_game();
    const auto exe = game.exe_bytes();
    const auto tables = StageTables::load(PeImage::parse(exe).value());
    ASSERT_TRUE(tables) << to_string(tables.error());
    const auto files = game.data_files();
    const Stage& stage = tables->stages[testkit::synthetic::kStage];
    ASSERT_EQ(stage.timetables[0].size(), testkit::synthetic::kStationCount);
    // A leg joins a station to the next, so the last station starts none.
    for (std::uint32_t station = 0; station + 1 < testkit::synthetic::kStationCount; ++station) {
        const auto at = interval_at(stage, station);
        ASSERT_TRUE(at) << station;
        // The interval names its route indirectly: com_index selects an entry in com_names, and
        // that name is the key into the data files. An entry can lack a name, hence the check
        // before it is used.
        const auto& name = tables->com_names.at(static_cast<std::size_t>(at->com_index));
        ASSERT_TRUE(name) << station;
        const Route route = Route::parse(files.at(*name)).value();
        // The leg's stop and the one after it are both in the route.
        ASSERT_LT(at->offset + 1, route.stops.size()) << station;
        const std::uint64_t s = route.stops[at->offset];
        // The index is unsigned, so a stop nearer than 301 would make s - 301 wrap to a huge
        // value.
        ASSERT_GE(s, 301u) << station;
        // From the leg start the first advance leaves the train one point before its stop.
        TrackPos pos{s - 301, 300 * 0.125f};
        TrackCursor::advance(pos, route, 0.0f);
        EXPECT_EQ(pos, (TrackPos{s - 2, 0.125f})) << station;
        // The next stop lies short of the cursor's limit.
        const Segment& main = route.segments[0];
        // The 24 is the margin that the cursor's limit subtracts from the segment's length. A stop
        // beyond it could not be reached, since advance holds the index at the limit.
        EXPECT_LT(route.stops[at->offset + 1] + 24, main.end - main.first) << station;
    }
}

}  // namespace
}  // namespace vantrel
