#include "vantrel/formats/quads.hpp"

#include <gtest/gtest.h>

#include <bit>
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

}  // namespace
}  // namespace vantrel
