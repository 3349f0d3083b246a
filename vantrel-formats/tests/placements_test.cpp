#include "vantrel/formats/placements.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vantrel/testkit/scene_fixture.hpp"

namespace vantrel {
namespace {

using testkit::camera_at;
using testkit::piece_tables;
using testkit::straight_route;

TEST(Placements, ActivationRunsPairOnAndOffPerPlacement) {
    Route r;
    r.activation_lists = {0, 7, 0, 7, 0, -7, 0, 3, 3, -3, 0, -9, 0, 8, 0, 2};
    r.activation_index = {13, 0, 7, 11, 15, 1, 3, 0, 0, 5};
    const std::vector<ActivationRun> want = {
        {2, 2, 3},           // on, on again, off within one list
        {4, kNeverOff, 2},   // never switched off; its list ends with the array
        {5, 9, 7},           // switched on twice before one switch-off
    };  // slot 0's list (placement 8) is not read; the switch-off of 9 has no switch-on
    EXPECT_EQ(collect_activation_runs(r), want);

    r.activation_index = {1};
    EXPECT_TRUE(collect_activation_runs(r).empty());
}

TEST(Placements, ActivationRunsSortByStartThenPlacement) {
    Route r;
    r.activation_lists = {0, 5, 4, 0, -4, -5, 0};
    r.activation_index = {0, 1, 0, 4};
    const std::vector<ActivationRun> want = {{1, 3, 4}, {1, 3, 5}};
    EXPECT_EQ(collect_activation_runs(r), want);
}

TrackRun run(std::size_t start, std::size_t end, std::uint16_t model, std::uint32_t packed) {
    TrackRun t;
    t.start = start;
    t.end = end;
    t.model = model;
    t.packed = packed;
    return t;
}

Route bucket_route() {
    Route r = straight_route(200);
    r.buckets = {
        {run(10, 20, 3, 0x0A)},
        {run(12, 18, 3, 0x04), run(15, 25, 3, 0x0A), run(10, 14, 1, 0x02), run(30, 40, 3, 0x0A)},
        {run(50, 55, 3, 0x05)},
    };
    return r;
}

std::vector<std::uint64_t> points_of(const std::vector<PieceInstance>& pieces, std::uint8_t kind) {
    std::vector<std::uint64_t> p;
    for (const auto& i : pieces)
        if (i.kind == kind) p.push_back(i.point);
    return p;
}

std::vector<std::uint64_t> range(std::uint64_t a, std::uint64_t b) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t i = a; i < b; ++i) v.push_back(i);
    return v;
}

std::vector<std::uint64_t> join(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Placements, VisiblePiecesStartWithTheCameraPassThenTheBucketsRuns) {
    const Route r = bucket_route();
    const SceneTables t = piece_tables();
    const auto pieces = collect_visible_pieces(r, t, 0, 1, camera_at(0.0f), {});
    // The camera pass starts 5 points past the position with its 22 single pieces.
    ASSERT_GE(pieces.size(), 22u);
    EXPECT_EQ(pieces[0].point, 6u);
    EXPECT_EQ(pieces[0].kind, 0);
    EXPECT_EQ(pieces[21].point, 27u);
    EXPECT_EQ(points_of(pieces, kPieceRun), range(10, 20));  // bucket 1 / 4 = 0 alone
    EXPECT_TRUE(points_of(pieces, 1).empty());
}

TEST(Placements, LookAheadSkipsCoveredSlotsPerModelClass) {
    const Route r = bucket_route();
    const SceneTables t = piece_tables();
    PieceView view;
    view.extended = true;
    view.draw_distance = 0.5f;  // one bucket ahead
    const auto pieces = collect_visible_pieces(r, t, 0, 0, camera_at(0.0f), view);
    // (12, 18) is wholly covered by (10, 20); (15, 25) keeps its pieces past 19.
    EXPECT_EQ(points_of(pieces, kPieceRun), join(join(range(10, 20), range(20, 25)), range(30, 40)));
    // The model-1 run lies on covered slots of the other class and is laid.
    EXPECT_EQ(points_of(pieces, 1), range(10, 12));
}

TEST(Placements, BehindCoversEarlierBucketsOnce) {
    const Route r = bucket_route();
    const SceneTables t = piece_tables();
    const auto here = collect_visible_pieces(r, t, 0, 8, camera_at(0.0f), {});
    EXPECT_EQ(points_of(here, kPieceRun), range(50, 55));

    struct Case {
        std::uint64_t a;
        std::uint64_t behind;
        std::vector<std::uint64_t> runs;
    };
    const Case cases[] = {
        {8, 0, range(50, 55)},
        {0, 5, range(10, 20)},  // no bucket before 0
        // (12, 18): four pieces, then one closing piece at 16.
        {8, 1, join(join(join(range(50, 55), range(12, 17)), range(18, 25)), range(30, 40))},
        {8, 2,
         join(join(join(join(range(50, 55), range(12, 17)), range(18, 25)), range(30, 40)),
              range(10, 12))},
    };
    for (const auto& c : cases) {
        const auto pieces =
            collect_visible_pieces_behind(r, t, 0, c.a, camera_at(0.0f), c.behind, {});
        EXPECT_EQ(points_of(pieces, kPieceRun), c.runs) << c.a << " " << c.behind;
    }
}

}  // namespace
}  // namespace vantrel
