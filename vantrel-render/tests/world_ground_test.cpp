/*
 * Checks how model parts are classed as ground. Triangle slopes are summed by edge_length_sum,
 * measure_instance says whether a whole instance is steep and how low it reaches, and
 * ground_part_flags combines both with texture spans and repeat bits into surface flags. The tests
 * follow that order, from single triangles at the threshold angles to whole parts, and end with
 * the copying of a part's indices into a shared list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "vantrel/testkit/world_models.hpp"
#include "vantrel/world/ground.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::ground {
namespace {

constexpr world::Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A unit-area-ish triangle whose normal makes `degrees` with +Y: |n| = 1, |n.y| = cos.
std::vector<Point> tilted(double degrees) {
    // The edges (1, 0, 0) and (0, sin, cos) have the cross product (0, −cos, sin), whose length is
    // 1 at any angle. The weight thus stays the same while only the slope changes.
    const double a = degrees * std::numbers::pi / 180.0;
    return {{0, 0, 0}, {1, 0, 0}, {0, static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a))}};
}

TEST(WorldGround, SlopeClassesFollowTheFiftyAndSeventyDegreeThresholds) {
    struct Case { double degrees; bool flat, steep; };
    // Angles half a degree to either side of 50 and 70. Between the two thresholds a triangle is
    // neither flat nor steep and adds to the total only.
    const Case cases[] = {{0, true, false}, {49.5, true, false}, {50.5, false, false},
                          {69.5, false, false}, {70.5, false, true}, {90, false, true}};
    const std::vector<std::uint16_t> tri = {0, 1, 2};
    for (const auto& c : cases) {
        const auto pts = tilted(c.degrees);
        const SlopeStats s = edge_length_sum(pts, PartTriangles(tri));
        EXPECT_NEAR(s.total, 1.0f, 1e-6f) << c.degrees;
        // With a single triangle the class sum is either the total itself or zero, so it can be
        // compared exactly.
        EXPECT_EQ(s.flat, c.flat ? s.total : 0.0f) << c.degrees;
        EXPECT_EQ(s.steep, c.steep ? s.total : 0.0f) << c.degrees;
    }
    // The cosines of 50 and 70 degrees as floats. A larger |n.y| means a flatter triangle.
    EXPECT_EQ(kFlatCos, 0.64278764f);
    EXPECT_EQ(kSteepCos, 0.34202015f);
}

TEST(WorldGround, SlopeSumsSkipDegenerateAndOutOfRangeTriangles) {
    // Two flat triangles at heights 1 and 3 (|n| = 2 and 1), one degenerate, one with index 9
    // past the points, one trailing index.
    const std::vector<Point> pts = {{0, 1, 0}, {0, 1, 2}, {1, 1, 0}, {0, 3, 0}, {0, 3, 1},
                                    {1, 3, 0}, {5, 5, 5}};
    // The normals here point up, while tilted(0) has n.y = −1. Both count as flat, so the winding
    // does not matter.
    const std::vector<std::uint16_t> idx = {0, 1, 2, 3, 4, 5, 6, 6, 6, 0, 1, 9, 2};
    const SlopeStats s = edge_length_sum(pts, PartTriangles(idx));
    // Total, flat and steep sums, then the heights weighted by |n|: height 1 with weight 2 and
    // height 3 with weight 1 give 5.
    EXPECT_EQ(s, (SlopeStats{3, 3, 0, 1 * 2 + 3 * 1}));
}

TEST(WorldGround, MeasureFindsSteepModelsAndTheirLowestPoint) {
    // One buffer serves all the calls, so nothing an earlier model left in it may reach a later
    // result.
    std::vector<Point> scratch;
    const auto none = measure_instance({}, kIdentity, scratch);
    EXPECT_FALSE(none.steep);
    // With no points the minimum stays at its starting value, infinity.
    EXPECT_EQ(none.lowest_y, std::numeric_limits<float>::infinity());

    const std::vector<Part> flat = {testkit::flat_quad(1, -256, 256, 128, -256, 256)};
    EXPECT_EQ(measure_instance(flat, kIdentity, scratch), (InstanceMeasure{false, 0.5f}));

    // Lifted by 3 in the transform's fourth column.
    world::Mat4 up = kIdentity;
    up[13] = 3.0f;
    const auto box = testkit::upright_box(1, 13);
    // The walls make the box steep, and its floor at 0 plus the lift of 3 is the lowest point.
    EXPECT_EQ(measure_instance(box, up, scratch), (InstanceMeasure{true, 3.0f}));
}

// The part's points in world units, as add_instance hands them over.
std::vector<Point> points_of(const Part& p, float lift = 0) {
    std::vector<Point> out;
    for (const auto& v : p.vertices) {
        auto q = vertex_position(v);
        q[1] += lift;
        // Points keep the order of the vertices, so the part's own indices fit them.
        out.push_back(q);
    }
    return out;
}

TEST(WorldGround, GroundFlagsOfParts) {
    const Part floor = testkit::flat_quad(1, -256, 256, 0, -256, 256);           // s, t span 256
    const Part short_span = testkit::flat_quad(1, -256, 256, 0, -256, 256, 254, 254);
    const Part edge_span = testkit::flat_quad(1, -256, 256, 0, -256, 256, 255, 255);
    const Part wall = testkit::wall_quad(1, -256, 256, 0, 512, 0);
    const Part line = [] {
        // Its flat and total sums are both 0, and 0 ≥ 0.6 × 0 would pass a test of the share
        // alone. A part without area has to be turned down separately.
        Part p = testkit::flat_quad(1, 0, 0, 0, -256, 256);  // zero width: no area
        return p;
    }();
    const InstanceMeasure flat_model{false, 0.0f};
    const InstanceMeasure upright{true, 0.0f};
    struct Case {
        const char* name;
        const Part* part;
        float lift;
        // Bit 0 says that the texture repeats along u, bit 8 that it repeats along v. A tile flag
        // also needs a span of at least 255 in that direction.
        std::uint16_t wraps;
        InstanceMeasure instance;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {"floor, no repeat", &floor, 0, 0, flat_model, SURFACE_GROUND},
        {"floor, repeats both", &floor, 0, 0x0101, flat_model,
         SURFACE_GROUND | SURFACE_TILE_U | SURFACE_TILE_V},
        {"floor, repeats u", &floor, 0, 0x0001, flat_model, SURFACE_GROUND | SURFACE_TILE_U},
        {"floor, repeats v", &floor, 0, 0x0100, flat_model, SURFACE_GROUND | SURFACE_TILE_V},
        {"span 254", &short_span, 0, 0x0101, flat_model, SURFACE_GROUND},
        {"span 255", &edge_span, 0, 0x0101, flat_model,
         SURFACE_GROUND | SURFACE_TILE_U | SURFACE_TILE_V},
        {"wall", &wall, 0, 0x0101, flat_model, 0},
        {"no area", &line, 0, 0x0101, flat_model, 0},
        // An upright model: only flat parts within 0.04 of its lowest point.
        {"upright, 0.05 up", &floor, 0.05f, 0, upright, 0},
        {"upright, 0.03 up", &floor, 0.03f, 0, upright, SURFACE_GROUND},
        {"flat model, 0.05 up", &floor, 0.05f, 0, flat_model, SURFACE_GROUND},
    };
    for (const auto& c : cases) {
        const auto pts = points_of(*c.part, c.lift);
        EXPECT_EQ(ground_part_flags(pts, part_triangles(*c.part), c.part->vertices, c.wraps, c.instance),
                  c.flags)
            << c.name;
    }
}

TEST(WorldGround, AFlatShareOfExactlySixTenthsIsGround) {
    // A flat triangle of |n| 0.6 beside a vertical one of |n| 0.4.
    const std::vector<Point> pts = {{0, 0, 0}, {0, 0, 1}, {0.6f, 0, 0}, {1, 0, 0}, {0, 0.4f, 0}};
    const std::vector<std::uint16_t> idx = {0, 1, 2, 0, 3, 4};
    const SlopeStats s = edge_length_sum(pts, PartTriangles(idx));
    // Makes sure that rounding leaves the share exactly on the limit, as otherwise the next check
    // would not show that the limit itself counts as ground.
    ASSERT_EQ(0.6f * s.total, s.flat);
    // No vertices and no repeat bits are passed, so only the ground flag can come out.
    EXPECT_EQ(ground_part_flags(pts, PartTriangles(idx), {}, 0, {}), SURFACE_GROUND);
    // A little less flat: not ground.
    const std::vector<Point> less = {{0, 0, 0}, {0, 0, 1}, {0.59f, 0, 0}, {1, 0, 0}, {0, 0.41f, 0}};
    EXPECT_EQ(ground_part_flags(less, PartTriangles(idx), {}, 0, {}), 0u);
}

TEST(WorldGround, InstanceIndicesAreOffsetByTheBase) {
    const std::vector<std::uint16_t> idx = {0, 2, 1, 3, 4, 5, 7, 8};  // 7, 8 trail
    // The 9 stands for indices of earlier parts, which must stay in front.
    std::vector<std::uint32_t> out = {9};
    append_instance_indices(out, PartTriangles(idx), 100);
    // Only whole triangles are copied, each index raised by 100: 0, 2, 1 becomes 100, 102, 101,
    // and the trailing 7 and 8 are dropped.
    EXPECT_EQ(out, (std::vector<std::uint32_t>{9, 100, 102, 101, 103, 104, 105}));
}

}  // namespace
}  // namespace vantrel::ground
