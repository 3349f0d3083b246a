/*
 * Checks how pieces are laid along a track: which points get one, which model and index it
 * carries, and the transform built from the chord between its two ends. Most tests build a Layout
 * around a synthetic straight route, adjust the route, tables or view, call one laying function
 * and read back the PieceInstance list it filled. Points on that route lie 0.125 apart along +z
 * from 0, so expected positions are multiples of that spacing. The last two tests need no Layout:
 * they check the group counts for a draw distance and the ranges held by a SeenSet.
 */
#include "vantrel/formats/track_pieces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vantrel/testkit/scene_fixture.hpp"

namespace vantrel {
namespace {

using testkit::camera_at;
using testkit::piece_tables;
using testkit::straight_route;

// Keeps a route, its tables and the output list alive for as long as the state that refers to
// them. Build it in place: state.out and state.scene point at members of this object, so those of
// a copied or moved Layout would still lead to the old one.
struct Layout {
    Route route;
    SceneTables tables = piece_tables();
    std::vector<PieceInstance> out;
    PieceLayout state;

    explicit Layout(Route r, TrackPose camera = camera_at(0.0f), PieceView view = {})
        : route(std::move(r)) {
        state.out = &out;
        state.points = route.slots;
        state.limit = route.segments[0].end;
        // Held by address, so a test can change l.tables after construction and the next call sees
        // it.
        state.scene = &tables;
        state.camera = camera;
        state.view = view;
    }
};

float length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TEST(TrackPieces, SinglePiecesSkipKind31AndTakeTheGridModelOfTheirRow) {
    Route r = straight_route(8, 5);
    // The skipped point still uses up a step of the row cycle and one of the four requested
    // pieces: point 2 takes row 3, not row 2, and three pieces come out.
    r.slots[1].flags = kNoPieceKind;
    Layout l(std::move(r));
    lay_single_pieces(l.state, 0, 4, 1, 0);
    ASSERT_EQ(l.out.size(), 3u);
    const std::uint64_t points[] = {0, 2, 3};
    // Rows come from piece_rows[(phase + i) & 3] = i + 1 for i = 0, 2, 3 (row 4 wraps to 0).
    const std::uint32_t models[] = {1000 + 1 * 32 + 5 + 6, 1000 + 3 * 32 + 11, 1000 + 0 * 32 + 11};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(l.out[i].point, points[i]);
        EXPECT_EQ(l.out[i].model, models[i]);
        EXPECT_EQ(l.out[i].kind, 0);
        EXPECT_EQ(l.out[i].index, 0);
    }
    // A chord of one spacing along +z: t = 0, o = -1.
    const Affine3& m = l.out[0].transform;
    EXPECT_EQ(m.x_axis, (Vec3{-1.0f, 0.0f, -0.0f}));
    EXPECT_EQ(m.y_axis, (Vec3{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(m.translation, (Vec3{0.0f, 0.0f, 0.0625f}));
}

TEST(TrackPieces, SinglePiecesStopBeforeThePointLimit) {
    Layout l(straight_route(6));
    // Pieces start at points 0, 1 and 2. One at 3 would end on point 4, which is the limit itself,
    // although the route has six points.
    l.state.limit = 4;
    lay_single_pieces(l.state, 0, 10, 0, 0);
    EXPECT_EQ(l.out.size(), 3u);
}

TEST(TrackPieces, RescaleCorrectsOnlyChordsWithin125Percent) {
    struct Case {
        float chord8;  // chord length × 8
        float x_len;
    };
    // Lengths of 1.2 and 0.9 spacings are brought back to 1, while 1.3 and 0.75 are too far off
    // and keep their own length. The cases bracket the two bounds without pinning their exact
    // values.
    const Case cases[] = {{1.3f, 1.3f}, {1.2f, 1.0f}, {0.75f, 0.75f}, {0.9f, 1.0f}};
    for (const auto& c : cases) {
        Route r = straight_route(2);
        r.slots[1].z = c.chord8 / 8.0f;
        PieceView view;
        view.rescale = true;
        Layout l(std::move(r), camera_at(0.0f), view);
        lay_single_pieces(l.state, 0, 1, 0, 0);
        ASSERT_EQ(l.out.size(), 1u);
        EXPECT_NEAR(length(l.out[0].transform.x_axis), c.x_len, 1e-6f) << c.chord8;
    }
}

TEST(TrackPieces, SlopedSinglePiecesTakeTheStretch) {
    Route r = straight_route(2);
    r.slots[1].height = 512;  // 512 / 4096 over one point: slope 1.0
    Layout l(std::move(r));
    lay_single_pieces(l.state, 0, 1, 0, 0);
    ASSERT_EQ(l.out.size(), 1u);
    const Affine3& m = l.out[0].transform;
    // A level chord gives a y axis of 1.0, as in the first test. On a slope the upright terms grow
    // to 1.1 while the slope terms stay at 1.0.
    EXPECT_EQ(m.y_axis, (Vec3{0.0f, 1.1f, -1.0f}));
    EXPECT_EQ(m.z_axis, (Vec3{0.0f, -1.0f, -1.1f}));
    // The factor is 1 / 4096, so this is half the rise of 0.125: the piece sits at the middle of
    // its chord.
    EXPECT_EQ(m.translation.y, 512.0f * 0.000244140625f * 0.5f);
}

TEST(TrackPieces, PiecesMoreThan0625BehindTheCameraAreCulled) {
    struct Case {
        float behind;
        std::size_t laid;
    };
    for (const auto& c : {Case{0.6f, 1}, Case{0.7f, 0}}) {
        // The piece's middle is at z = 0.0625, so adding that offset makes c.behind the distance
        // from the camera back to the middle, not to the first point.
        Layout l(straight_route(2), camera_at(0.0625f + c.behind));
        lay_single_pieces(l.state, 0, 1, 0, 0);
        EXPECT_EQ(l.out.size(), c.laid) << c.behind;
    }
}

TEST(TrackPieces, GridLookupOutsideTheWordsReadLaysNoPiece) {
    const PieceGrid grid = piece_tables().piece_grids[0];
    // The index is row × 32 + column + 6, here 7 × 32 + 30 + 6 = 260, the last one accepted. The
    // two lookups below come to 262 and 261.
    EXPECT_EQ(grid_model(grid, 7, 30), 1260u);  // past the 256 grid words, but read with it
    EXPECT_EQ(grid_model(grid, 8, 0), std::nullopt);
    EXPECT_EQ(grid_model(grid, 7, 31), std::nullopt);

    Layout l(straight_route(4, 3));
    // With row 8 in the whole cycle no phase can find a model: 8 × 32 + 3 + 6 = 265 is out of
    // range.
    l.tables.piece_rows = {8, 8, 8, 8};
    lay_single_pieces(l.state, 0, 3, 0, 0);
    EXPECT_TRUE(l.out.empty());
}

TEST(TrackPieces, GroupsFollowEachOtherWithTheirOwnRowSpacingAndWidth) {
    Layout l(straight_route(64, 2));
    lay_piece_groups(l.state, 0, {2, 1, 1, 0, 0, 2}, 0, false);
    // 2 singles at 0 and 1; group 1 at 2 (spacing 2); group 2 at 4; group 5 at 6 and 14.
    ASSERT_EQ(l.out.size(), 6u);
    struct Want {
        std::uint64_t point;
        std::uint8_t index;
        std::uint32_t model;
        // Halfway between the piece's ends: group 5 from point 6 spans 8 points to 14, so its
        // middle is 10 × 0.125.
        float mid_z;
    };
    const Want want[] = {{2, 1, 1000 + 3 * 32 + 8, 3 * 0.125f},
                         {4, 2, 1000 + 4 * 32 + 8, 5 * 0.125f},
                         {6, 5, 1000 + 7 * 32 + 8, 10 * 0.125f},
                         {14, 5, 1000 + 7 * 32 + 8, 18 * 0.125f}};
    for (std::size_t i = 0; i < 4; ++i) {
        const PieceInstance& p = l.out[i + 2];
        EXPECT_EQ(p.point, want[i].point);
        EXPECT_EQ(p.index, want[i].index);
        EXPECT_EQ(p.model, want[i].model);
        EXPECT_EQ(p.transform.translation.z, want[i].mid_z);
    }
    // Group 5: chord of 8 points × factor -8 × 8.
    EXPECT_EQ(l.out[4].transform.x_axis, (Vec3{-64.0f, 0.0f, -0.0f}));
}

TEST(TrackPieces, GroupPiecesReuseThePreviousTransformOnNearlyStraightChords) {
    struct Case {
        float limit;
        Vec3 second_x_axis;
    };
    // The second chord of group 5 bends by 0.5 across; both chords are level.
    for (const auto& c : {Case{0.0f, {-64.0f, 0.0f, 0.0f}}, Case{1e9f, {-64.0f, 0.0f, 32.0f}}}) {
        Route r = straight_route(64, 2);
        // Pieces of group 5 span 8 points, so slot 16 ends the second chord and leaves the first
        // one straight.
        r.slots[16].x = 0.5f;
        Layout l(std::move(r));
        // Group 5 uses entry 7, the same number as its grid row. A limit of 0 lets the bent chord
        // reuse the first piece's axes; 1e9 makes it build its own, with 0.5 × 64 = 32 across.
        l.tables.group_limits[7] = c.limit;
        lay_piece_groups(l.state, 0, {0, 0, 0, 0, 0, 2}, 0, false);
        ASSERT_EQ(l.out.size(), 2u);
        EXPECT_EQ(l.out[0].transform.x_axis, (Vec3{-64.0f, 0.0f, 0.0f}));
        EXPECT_EQ(l.out[1].transform.x_axis, c.second_x_axis) << c.limit;
        // Both cases expect the position of slot 12, midway by index, where x is still 0. The
        // midpoint of the bent chord itself would have x = 0.25.
        EXPECT_EQ(l.out[1].transform.translation, (Vec3{0.0f, 0.0f, 12 * 0.125f}));
    }
}

TEST(TrackPieces, SingleOnlyLaysEveryGroupAsSinglePieces) {
    PieceView view;
    view.single_only = true;
    Layout l(straight_route(64), camera_at(0.0f), view);
    lay_piece_groups(l.state, 0, {2, 1, 1, 0, 0, 2}, 0, true);
    // Each group piece is replaced by as many singles as the points it spans: 2 × 1, 1 × 2, 1 × 2
    // and 2 × 8.
    ASSERT_EQ(l.out.size(), 2u + 2 + 2 + 16);
    for (const auto& p : l.out) EXPECT_EQ(p.kind, 1);
}

TEST(TrackPieces, ModelOneRunIsAGroupLayoutFromItsPackedCounts) {
    Layout l(straight_route(64));
    TrackRun run;
    run.start = 3;
    run.end = 40;
    run.model = 1;
    // 0x16 is 22 and falls entirely in the first count, so 22 singles cover points 3 to 24.
    // Nothing fills the rest up to the run's end at 40.
    run.packed = 0x16;
    lay_track_run(l.state, run, 0);
    ASSERT_EQ(l.out.size(), 22u);
    EXPECT_EQ(l.out.front().point, 3u);
    EXPECT_EQ(l.out.back().point, 24u);
    for (const auto& p : l.out) EXPECT_EQ(p.kind, 1);
}

TEST(TrackPieces, RunSubRunsAndTheClosingStretch) {
    Layout l(straight_route(64));
    TrackRun run;
    run.start = 2;
    run.end = 20;
    run.model = 3;
    // The counts are read from the low byte upwards.
    run.packed = 0x01010102;  // counts 2, 1, 1, 1
    lay_track_run(l.state, run, 0);
    // Sub-runs: 2 × 1 from 2, 1 × 2 from 4, 1 × 1 from 6, 1 × 2 from 7; p = 9, then
    // (20 - 1) - 9 = 10 pieces of set[0] with the spacing of sub-run 1.
    ASSERT_EQ(l.out.size(), 5u + 10);
    struct Want {
        std::uint64_t point;
        std::uint32_t model;
        std::uint8_t index;
    };
    // The closing stretch borrows model 50 from sub-run 0 but is told apart by index 4.
    const Want want[] = {{2, 50, 0}, {3, 50, 0}, {4, 51, 1}, {6, 52, 2}, {7, 53, 3}, {9, 50, 4}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(l.out[i].point, want[i].point) << i;
        EXPECT_EQ(l.out[i].model, want[i].model) << i;
        EXPECT_EQ(l.out[i].index, want[i].index) << i;
        EXPECT_EQ(l.out[i].kind, kPieceRun);
        EXPECT_EQ(l.out[i].value, 3);
    }
    EXPECT_EQ(l.out[6].point, 11u);
    // Sub-run 1 has scale 4 over 2 points: t = 0, o = 0.25 × -4.
    EXPECT_EQ(l.out[2].transform.x_axis, (Vec3{-1.0f, 0.0f, -0.0f}));
    EXPECT_EQ(l.out[2].transform.translation.z, 5 * 0.125f);
}

TEST(TrackPieces, RunWithoutAPieceSetLaysNothing) {
    Layout l(straight_route(64));
    TrackRun run;
    run.start = 2;
    run.end = 20;
    run.model = 12;  // no variant sets loaded
    // The same range and counts lay fifteen pieces for model 3 above, so only the missing set can
    // explain an empty result.
    run.packed = 0x01010102;
    lay_track_run(l.state, run, 0);
    EXPECT_TRUE(l.out.empty());
}

TEST(TrackPieces, EndPiecesOnlyNearTheirEndPoint) {
    struct Case {
        float camera_z;
        std::size_t end_pieces;
    };
    for (const auto& c : {Case{9.0f * 0.125f, 4}, Case{9.0f * 0.125f + 10.5f, 0}}) {
        Route r = straight_route(12);
        r.slots[10].flags = 0xE003;
        // Three units of height at 4096 steps each, so the four end pieces between points 9 and 10
        // rise by exactly 1 from one to the next.
        r.slots[10].height = 3 * 4096;
        Layout l(std::move(r), camera_at(c.camera_z));
        TrackRun run;
        run.start = 8;
        run.end = 10;
        run.model = 3;
        run.packed = 0;
        lay_track_run(l.state, run, 0);
        std::vector<PieceInstance> ends;
        for (const auto& p : l.out)
            if (p.kind == kPieceEnd) ends.push_back(p);
        ASSERT_EQ(ends.size(), c.end_pieces);
        for (std::size_t j = 0; j < ends.size(); ++j) {
            EXPECT_EQ(ends[j].point, 9u);
            EXPECT_EQ(ends[j].model, 51u);
            const float l3 = 0.125f / 3.0f;
            // The chord is cut into thirds and the first piece is centred half a third before
            // point 9. The comparison is exact, so regrouping this expression could change its
            // rounding and fail the test.
            EXPECT_EQ(ends[j].transform.translation.z,
                      9.0f * 0.125f - l3 / 2.0f + l3 * static_cast<float>(j));
            EXPECT_EQ(ends[j].transform.translation.y, static_cast<float>(j));
        }
    }
}

TEST(TrackPieces, CameraGroupCountsGrowWithTheDrawDistance) {
    struct Case {
        bool extended;
        float r;
        std::uint32_t u;
    };
    // Without the extended view the distance is ignored. With it, the last count steps up between
    // 16.25 and 16.5 and gains 4 over the next 16 units. A negative distance stays at 2, and 1e30
    // must give a bounded count, since converting so large a float to an integer directly is
    // undefined.
    const Case cases[] = {{false, 100.0f, 2}, {true, 16.25f, 2}, {true, 16.5f, 3},
                          {true, -5.0f, 2},   {true, 32.5f, 7},  {true, 1e30f, 134217726}};
    for (const auto& c : cases) {
        PieceView v;
        v.extended = c.extended;
        v.draw_distance = c.r;
        EXPECT_EQ(camera_group_counts(v), (GroupCounts{22, 4, 2, 1, 1, c.u})) << c.r;
    }
}

TEST(TrackPieces, SeenSetMarksOnlyInsideItsCapacity) {
    SeenSet s = new_seen_set(100);
    EXPECT_FALSE(s.marked(5));
    // Ranges are half-open: 5 to 69 are marked and 70 is not.
    s.mark(5, 70);
    EXPECT_TRUE(s.all_marked(5, 70));
    EXPECT_FALSE(s.all_marked(4, 70));
    EXPECT_FALSE(s.marked(70));
    // A range running past the capacity is cut at 100 rather than rejected, so 90 to 99 are still
    // marked. Asking about a range that includes 100 then gives false.
    s.mark(90, 200);
    EXPECT_TRUE(s.marked(99));
    EXPECT_FALSE(s.marked(100));
    EXPECT_FALSE(s.all_marked(90, 101));
}

}  // namespace
}  // namespace vantrel
