#include "vantrel/formats/quads.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "vantrel/base/x87.hpp"

namespace vantrel {
namespace {

TEST(Quads, StretchMovesTheOuterCornersAndCutsTheirTexture) {
    ScreenQuad q{{{{10, 0}, {20, 0}, {20, 5}, {10, 5}}}};
    QuadPoints uv{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    stretch_quad(q, uv, 0, 40);
    EXPECT_EQ(q, (ScreenQuad{{{{0, 0}, {40, 0}, {40, 5}, {0, 5}}}}));
    EXPECT_EQ(uv, (QuadPoints{{{-1, 0}, {3, 0}, {3, 1}, {-1, 1}}}));

    const CornerBlock flat{{{7, 0}, {7, 3}, {7, 6}, {7, 9}}};
    EXPECT_EQ(texture_quad(flat, 0, 496), (ScreenQuad{{{{7, 0}, {7, 3}, {7, 6}, {7, 9}}}}));
    const CornerBlock wide{{{10, 0}, {20, 0}, {20, 5}, {10, 5}}};
    EXPECT_EQ(texture_quad(wide, -5, 500), (ScreenQuad{{{{-5, 0}, {500, 0}, {500, 5}, {-5, 5}}}}));
}

TEST(Quads, OrientInsetsThenMirrorsAndRotates) {
    const CornerBlock c{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    struct Case {
        std::uint8_t o;
        CornerBlock want;
    };
    const Case cases[] = {
        {0, {{{1, 1}, {9, 1}, {9, 9}, {1, 9}}}},
        {4, {{{1, 9}, {9, 9}, {9, 1}, {1, 1}}}},
        {1, {{{9, 1}, {9, 9}, {1, 9}, {1, 1}}}},
        {5, {{{9, 9}, {9, 1}, {1, 1}, {1, 9}}}},
        {3, {{{1, 9}, {1, 1}, {9, 1}, {9, 9}}}},
    };
    for (const auto& k : cases) EXPECT_EQ(orient_quad(c, k.o), k.want) << int{k.o};
}

TEST(Quads, PixelRectsScaleTextureCornersOverThePage) {
    const std::vector<TexCorner> corners = {{0, 0}, {256, 0}, {256, 128}, {-256, 256}};
    EXPECT_FALSE(quad_pixel_rect(std::span(corners).first(3), {0, 0, 255, 255}, 3).has_value());
    const auto r = quad_pixel_rect(corners, {16, 32, 255, 64}, 3);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->page_row, 3);
    const std::array<PixelCorner, 4> want = {
        PixelCorner{16, 32}, PixelCorner{272, 32}, PixelCorner{272, 64},
        PixelCorner{0, 96},  // 16 - 256 saturates to 0
    };
    EXPECT_EQ(r->corners, want);
}

PoseFrame looking_along_z() {
    PoseFrame f;
    f.right = {1, 0, 0};
    f.up = {0, 1, 0};
    f.forward = {0, 0, 1};
    return f;
}

TEST(Quads, ProjectQuadDrawsOnlyPanelsInFront) {
    SceneTables t{};
    t.panels[0] = {{{-1, 1, 10}, {1, 1, 10}, {1, -1, 10}, {-1, -1, 10}}};
    t.panels[1] = {{{-3, 1, 10}, {1, 3, 10}, {1, -1, 10}, {-1, -1, -10}}};
    t.backdrops[2].info0 = 9;
    const ViewRect view{248, 226, 200, 174, 10, 10};
    const PoseFrame f = looking_along_z();
    EXPECT_FALSE(project_quad(t, 0, f, view, false).has_value());
    EXPECT_FALSE(project_quad(t, 3, f, view, false).has_value());
    EXPECT_FALSE(project_quad(t, 2, f, view, false).has_value());  // a corner behind

    const auto q = project_quad(t, 1, f, view, true);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->corners, (QuadPoints{{{48, 52}, {448, 52}, {448, 400}, {48, 400}}}));
    EXPECT_EQ(q->page_row, 9);
    EXPECT_EQ(q->depth, 32765);

    // Corner 0 at x -3 slides along the top edge to the view's left side.
    t.panels[1][3] = {-1, -1, 10};
    const auto clipped = project_quad(t, 2, f, view, false);
    ASSERT_TRUE(clipped.has_value());
    EXPECT_EQ(clipped->corners[0], (std::array<float, 2>{48, -2 * 174 + 226}));
    EXPECT_EQ(clipped->depth, 32736);
}

TEST(Quads, CornersInEightEightFixedPoint) {
    const CornerBlock c{{{256, -128}, {0, 1}, {512, 64}, {-256, 0}}};
    EXPECT_EQ(quad_corners_8_8(c),
              (QuadPoints{{{1, -0.5f}, {0, 0.00390625f}, {2, 0.25f}, {-1, 0}}}));
}

TEST(Quads, PlacementInstancesRotateAboutTheVerticalAxis) {
    Route r;
    Placement p;
    p.id = 77;
    p.at4 = 1.5f;
    p.at8 = std::bit_cast<std::int32_t>(2.5f);
    p.at12 = -3.0f;
    p.at16 = 0.5f;
    r.placements = {p};
    SceneTables t{};
    const PlacementInstance i = placement_instance(r, t, 0, 0, 0);
    EXPECT_EQ(i.state, kPlacementPlain);
    EXPECT_EQ(i.model, 77u);
    EXPECT_EQ(i.translation, (Vec3{1.5f, 2.5f, -3.0f}));
    const auto s = static_cast<float>(x87::sin(0.5)), c = static_cast<float>(x87::cos(0.5));
    EXPECT_EQ(i.x_axis, (Vec3{c, 0, -s}));
    EXPECT_EQ(i.z_axis, (Vec3{s, 0, c}));
    EXPECT_EQ(placement_instance(r, t, 0, 0, 1).state, kPlacementHidden);

    Animation a;
    a.model = 77;
    t.animations = {a};
    EXPECT_EQ(placement_instance(r, t, 0, 0, 0).state, kPlacementAnimated);
}

TEST(Quads, Placement4911IsHiddenOnOneStretchOfSceneTen) {
    Route r;
    Placement p;
    p.id = 4911;
    r.placements = {p};
    const SceneTables t{};
    struct Case {
        std::uint32_t scene;
        std::int64_t pos;
        std::uint8_t state;
    };
    const Case cases[] = {{10, 1400, kPlacementPlain},  {10, 1401, kPlacementHidden},
                          {10, 1999, kPlacementHidden}, {10, 2000, kPlacementPlain},
                          {9, 1500, kPlacementPlain}};
    for (const auto& c : cases)
        EXPECT_EQ(placement_instance(r, t, c.scene, c.pos, 0).state, c.state) << c.pos;
}

SceneTables billboard_tables() {
    SceneTables t{};
    // u 0 to 100 and v 0 to 50 texels, 1/16 each in the low 12 bits; the top bits are not read.
    t.backdrops[0].corners = {{{0, 0},
                               {static_cast<std::int16_t>(0xF000 | 1600), 0},
                               {1600, 800},
                               {0, static_cast<std::int16_t>(0x7000 | 800)}}};
    return t;
}

TEST(Quads, DistantBillboardsTileTheRangeMirroringOddTiles) {
    const SceneTables t = billboard_tables();
    DistantBillboard b;
    b.depth = 32766;
    b.corners = {{{30, 10}, {130, 10}, {130, 60}, {30, 60}}};
    const auto tiles = billboard_quad(t, b, 4, 0, 496);
    // Tiles k = floor(-30 / 100) = -1 up to ceil(466 / 100) - 1 = 4.
    ASSERT_EQ(tiles.size(), 6u);
    struct Want {
        float x0, x1, u0, u1;
    };
    const Want want[] = {{0, 30, 30, 0},     {30, 130, 0, 100},  {130, 230, 100, 0},
                         {230, 330, 0, 100}, {330, 430, 100, 0}, {430, 496, 0, 66}};
    for (std::size_t i = 0; i < 6; ++i) {
        const TexturedQuad& q = tiles[i];
        EXPECT_EQ(q.corners[0][0], want[i].x0) << i;
        EXPECT_EQ(q.corners[1][0], want[i].x1) << i;
        EXPECT_EQ(q.corners[3][0], want[i].x0) << i;
        EXPECT_EQ(q.corners[2][1], 60.0f);
        EXPECT_NEAR(q.uv[0][0], want[i].u0, 1e-4) << i;
        EXPECT_NEAR(q.uv[1][0], want[i].u1, 1e-4) << i;
        EXPECT_EQ(q.uv[2][1], 50.0f);
        EXPECT_EQ(q.page_row, 4);
        EXPECT_EQ(q.depth, 32766);
    }
    EXPECT_TRUE(billboard_quad(t, b, 4, 496, 0).empty());
    EXPECT_TRUE(billboard_quad(t, std::monostate{}, 4, 0, 496).empty());
    DistantBillboard thin = b;
    thin.corners = {{{30, 10}, {30, 10}, {30, 60}, {30, 60}}};
    EXPECT_TRUE(billboard_quad(t, thin, 4, 0, 496).empty());

    b.single = true;
    const auto one = billboard_quad(t, b, 4, 0, 496);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].corners, (QuadPoints{{{0, 10}, {496, 10}, {496, 60}, {0, 60}}}));
    EXPECT_NEAR(one[0].uv[0][0], -30.0f, 1e-4);
    EXPECT_NEAR(one[0].uv[1][0], 466.0f, 1e-3);
}

TEST(Quads, PanoramaTilesScrollWithTheHeading) {
    PoseFrame f = looking_along_z();
    f.origin = {0, 2, 0};
    BillboardObject o{51, 101, 4, 0, (0x80u << 8) | 4};
    QuadRecord corners;
    corners.corners = {{{0, 0}, {2560, 0}, {2560, 2560}, {0, 2560}}};
    corners.info0 = 6;
    const ViewRect full{248, 226, 248, 174, 1, 1};
    const auto tiles = panorama_quads(o, corners, f, full, false);
    ASSERT_EQ(tiles.size(), 3u);  // the view spans 0 to 496: tiles -1 to 1
    // Heading 0 and 4 repeats give a scroll of 2.5: its fraction 0.5 shifts by half a tile.
    const float m = 100.0f / 174.0f * 248.0f * 1.0f;
    const auto x = static_cast<float>(248.5 - 0.5 * static_cast<double>(m));
    const float y = 226.0f - 2.0f / 128.0f * 174.0f + 0.5f;
    const TexturedQuad& mid = tiles[1];
    EXPECT_FLOAT_EQ(mid.corners[0][0], x);
    EXPECT_FLOAT_EQ(mid.corners[0][1], y);
    EXPECT_FLOAT_EQ(mid.corners[1][1], y - 50.0f);
    EXPECT_FLOAT_EQ(mid.corners[2][0], x + 1.2f + m);
    EXPECT_FLOAT_EQ(tiles[0].corners[0][0], x + m);
    EXPECT_EQ(mid.depth, 32752);
    EXPECT_EQ(mid.page_row, 6);
    // Orientation 4 reverses the inset corners; 8.8 fixed point.
    EXPECT_EQ(mid.uv, quad_corners_8_8(orient_quad(corners.corners, 4)));

    const ViewRect narrow{248, 226, 200, 174, 1, 1};
    // M = 100 / 174 × 200, X = 248.5 - M / 2: tiles floor((X + 1.2 + M - 448) / M) - 1 = -3 to
    // ceil((X - 48) / M) + 1 = 3.
    EXPECT_EQ(panorama_quads(o, corners, f, narrow, false).size(), 7u);
    const auto snapped = panorama_quads(o, corners, f, full, true);
    EXPECT_EQ(snapped[1].corners[0][0], std::round(x));

    BillboardObject flat = o;
    flat.height = 0;
    EXPECT_TRUE(panorama_quads(flat, corners, f, full, false).empty());
    PoseFrame down = f;
    down.right = {1, 0, 0};
    down.up = {0, 0, 1};  // no roll can be measured
    EXPECT_TRUE(panorama_quads(o, corners, down, full, false).empty());
}

// A horizon band of 175 × 175 texels under a view of unit scales: one texel of width or height
// is one pixel of the 174-pixel half height, so the tile's edges are the view's half sizes.
TEST(Quads, HorizonBandRecordsFollowTheTileRangeAndTheSnap) {
    PoseFrame level = looking_along_z();
    level.origin = {0, 2, 0};
    // Rolled so that screen x tilts by (0.6, 0.8): the upright edge leans and the band slopes.
    PoseFrame rolled = level;
    rolled.right = {0.8f, 0.6f, 0};
    rolled.up = {-0.6f, 0.8f, 0};
    PoseFrame down = level;
    down.right = {1, 0, 0};
    down.up = {0, 0, 1};  // no roll can be measured
    PoseFrame flat = level;
    flat.forward = {0, 0, 0};  // every point at depth 0: the anchor is not a number
    const ViewRect full{248, 226, 248, 174, 1, 1};
    const ViewRect narrow{248, 226, 100, 174, 1, 1};
    // The ground point lies 2 below the eye and 128 along the view: 2 / 128 of the half height.
    const float y0 = 226.0f - 2.0f / 128.0f * 174.0f + 0.5f;
    struct Case {
        const char* name;
        BillboardObject object;
        PoseFrame frame;
        ViewRect view;
        bool snap;
        std::size_t records;
        QuadPoints first;  // the corners of the first record
        float step = 0;    // how far each record lies left of the one before
    };
    const Case cases[] = {
        // The view spans 0 to 496: tiles -1 to 1, each one view half width (the tile's width
        // edge) further left, 1.2 pixels wider than that.
        {"whole view", {175, 175, 0, 0, 0}, level, full, false, 3,
         {{{496.5f, y0}, {496.5f, y0 - 174}, {745.7f, y0 - 174}, {745.7f, y0}}}, 248},
        // floor((248.5 + 101.2 - 348) / 100) - 1 = -1 to ceil((248.5 - 148) / 100) + 1 = 3.
        {"narrow view", {175, 175, 0, 0, 0}, level, narrow, false, 5,
         {{{348.5f, y0}, {348.5f, y0 - 174}, {449.7f, y0 - 174}, {449.7f, y0}}}, 100},
        // A band one texel wide has no width edge: tiles -1 to 1 whatever the view.
        {"no width", {175, 1, 0, 0, 0}, level, narrow, false, 3,
         {{{248.5f, y0}, {248.5f, y0 - 174}, {249.7f, y0 - 174}, {249.7f, y0}}}, 0},
        // One repeat at heading 0 scrolls by half a tile; a phase of -64/256 by three quarters
        // (the word's phase is signed).
        {"repeat", {175, 175, 1, 0, 0}, level, full, false, 3,
         {{{372.5f, y0}, {372.5f, y0 - 174}, {621.7f, y0 - 174}, {621.7f, y0}}}, 248},
        {"signed phase", {175, 175, 0, 0, 0xFFFFC004u}, level, full, false, 3,
         {{{310.5f, y0}, {310.5f, y0 - 174}, {559.7f, y0 - 174}, {559.7f, y0}}}, 248},
        // An anchor of 35 of 175 texels lowers the band by a fifth of its height.
        {"anchor", {175, 175, 0, 35, 0}, level, full, false, 3,
         {{{496.5f, y0 + 34.8f}, {496.5f, y0 - 139.2f}, {745.7f, y0 - 139.2f}, {745.7f, y0 + 34.8f}}}, 248},
        // Snapped: toward zero; 35023 keeps its low 16 bits (-30513), 34849 gives -30687.
        {"snap", {175, 175, 1, 0, 0}, level, full, true, 3,
         {{{372, 223}, {372, 49}, {621, 49}, {621, 223}}}, 248},
        {"snap wraps", {175, 175, 0, 35000, 0}, level, full, true, 3,
         {{{496, -30513}, {496, -30687}, {745, -30687}, {745, -30513}}}, 248},
        // Not a number gives 0; an infinity saturates, and its low 16 bits are all ones.
        {"snap of no number", {175, 175, 0, 0, 0}, flat, full, true, 3,
         {{{0, -1}, {0, -1}, {0, -1}, {0, -1}}}, 0},
        {"no roll", {175, 175, 0, 0, 0}, down, full, false, 0, {}, 0},
        {"no height", {0, 175, 0, 0, 0}, level, full, false, 0, {}, 0},
    };
    BandTexture texture;
    texture.corners = {256, 512, -256, 128, 0, 64, 32767, -32768};
    texture.page = 9;
    const QuadPoints uv{{{1, 2}, {-1, 0.5f}, {0, 0.25f}, {32767.0f / 256, -128}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto records = billboard_view_frame(c.object, texture, c.frame, c.view, c.snap);
        ASSERT_EQ(records.size(), c.records);
        if (records.empty()) continue;
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(records[0].corners[k][0], c.first[k][0]) << k;
            EXPECT_FLOAT_EQ(records[0].corners[k][1], c.first[k][1]) << k;
        }
        for (std::size_t i = 1; i < records.size(); ++i) {
            if (c.snap) continue;
            EXPECT_FLOAT_EQ(records[i].corners[0][0], c.first[0][0] - c.step * static_cast<float>(i)) << i;
            EXPECT_FLOAT_EQ(records[i].corners[3][1], c.first[3][1]) << i;
        }
        for (const BandRecord& r : records) {
            EXPECT_EQ(r.uv, uv);
            EXPECT_EQ(r.page, 9);
            EXPECT_EQ(r.depth, 0x7FF0);
        }
    }

    // The snapped tile right of the anchor: -123.5 is cut toward zero.
    const auto snapped = billboard_view_frame({175, 175, 1, 0, 0}, texture, level, full, true);
    ASSERT_EQ(snapped.size(), 3u);
    EXPECT_EQ(snapped[2].corners[0], (std::array<float, 2>{-123, 223}));

    // Rolled by (0.6, 0.8): the width edge is (0.8, 0.6) × 174 in y, the upright edge leans by
    // 0.6 of 248 in x and rises 0.8 of 174.
    const auto tilted = billboard_view_frame({175, 175, 0, 0, 0}, texture, rolled, full, false);
    ASSERT_EQ(tilted.size(), 3u);
    const BandRecord& mid = tilted[1];
    EXPECT_NEAR(mid.corners[1][0] - mid.corners[0][0], 0.6f * 248, 1e-3);
    EXPECT_NEAR(mid.corners[0][1] - mid.corners[1][1], 0.8f * 174, 1e-3);
    EXPECT_NEAR(mid.corners[3][0] - mid.corners[0][0], 1.2f * 0.8f + 0.8f * 248, 1e-3);
    EXPECT_NEAR(mid.corners[3][1] - mid.corners[0][1], 1.2f * 0.6f + 0.6f * 174, 1e-3);
    EXPECT_NEAR(tilted[0].corners[0][1] - mid.corners[0][1], 0.6f * 174, 1e-3);
}

}  // namespace
}  // namespace vantrel
