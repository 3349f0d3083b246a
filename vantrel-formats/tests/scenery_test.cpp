/*
 * Checks what scenery is chosen for a variant, scene and position, and how the colour tables are
 * ramped and blended. The scenery tests pass a straight route and hand-filled tables to
 * sample_scenery or object_ahead, then look at the billboards, sky, overlay, panel and object
 * ahead that come back. The overlay is a variant holding nothing, a quad or a distant billboard,
 * so tests must ask for its type before they read it. The colour tests need neither route nor
 * tables. Many cases sit on both sides of a boundary, so the comparison operators in the tested
 * code matter.
 */
#include "vantrel/formats/scenery.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "vantrel/testkit/scene_fixture.hpp"

namespace vantrel {
namespace {

using testkit::straight_route;

using Boards = std::vector<std::uint64_t>;

// Starts from zeroed tables and makes one object active, with a switch at frame 100. The other
// values are markers that show which entry was picked: billboards 5, 6 and 7, backdrops told apart
// by a corner or by info0, and ahead models whose last two digits equal their index.
SceneTables tables_with_object(std::uint32_t index, std::uint32_t kind) {
    SceneTables t{};
    SceneObject& o = t.objects[index];
    o.flags = 1;
    o.kind = kind;
    o.billboard_a = 5;
    o.billboard_b = 6;
    o.billboard_c = 7;
    o.switch_frame = 100;
    t.backdrops[1].corners[0] = {11, 12};
    t.backdrops[2].info0 = 2;
    t.backdrops[3].info0 = 3;
    t.billboard_limit = 50;
    for (std::size_t i = 0; i < 28; ++i) {
        t.ahead_models[0][i] = static_cast<std::int32_t>(300 + i);
        t.ahead_models[1][i] = static_cast<std::int32_t>(400 + i);
    }
    return t;
}

// Gives -1 when the overlay is not a distant billboard, so a wrong overlay type shows up as a
// failed comparison and not as an exception.
std::int16_t distant_depth(const ScenerySample& s) {
    const auto* d = std::get_if<DistantBillboard>(&s.overlay);
    return d ? d->depth : std::int16_t{-1};
}

TEST(Scenery, VariantZeroNearsTheDistantBillboardOnOneStretchOfSceneFour) {
    const Route r = straight_route(8);
    const SceneTables t{};
    struct Case {
        std::uint32_t scene;
        std::int32_t pos;
        std::int16_t depth;
    };
    // The nearer depth of 32750 holds from 1501 to 1589, with both neighbours outside the stretch.
    // Scene 3 at 1501 shows that the position alone is not enough.
    const Case cases[] = {{4, 1500, 32766}, {4, 1501, 32750}, {4, 1589, 32750},
                          {4, 1590, 32766}, {3, 1501, 32766}};
    for (const auto& c : cases) {
        const ScenerySample s = sample_scenery(r, t, 0, c.scene, c.pos);
        EXPECT_EQ(distant_depth(s), c.depth) << c.pos;
        EXPECT_EQ(std::get<DistantBillboard>(s.overlay).model, 1903u);
        EXPECT_EQ(s.billboards, Boards{0});
        EXPECT_TRUE(s.sky);
    }
}

TEST(Scenery, BillboardChoiceFollowsTheSwitchFrame) {
    const Route r = straight_route(8);
    struct Case {
        std::uint32_t variant;
        std::uint32_t kind;
        std::int32_t pos;
        Boards boards;
    };
    // The switch frame itself already counts as switched: kind 1 shows billboard 5 at 99 and
    // nothing at 100, while kind 2 changes to billboard 6 at 100.
    const Case cases[] = {
        {2, 1, 99, {5}}, {2, 1, 100, {}}, {2, 2, 100, {6}},
        {4, 2, 100, {6}}, {0, 2, 100, {5}},  // variant 0 keeps the choice before the switch
    };
    for (const auto& c : cases) {
        const SceneTables t = tables_with_object(2, c.kind);
        EXPECT_EQ(sample_scenery(r, t, c.variant, 2, c.pos).billboards, c.boards)
            << c.variant << " " << c.kind << " " << c.pos;
    }
    // Inactive objects: the billboard of the variant; variant 4 only below the limit.
    const SceneTables t = tables_with_object(2, 1);
    // Only object 2 is active, so scene 3 falls back to the billboard numbered like the variant.
    // The limit of 50 is exclusive: 49 still shows billboard 4 and 50 shows none.
    EXPECT_EQ(sample_scenery(r, t, 2, 3, 500).billboards, Boards{2});
    EXPECT_EQ(sample_scenery(r, t, 4, 3, 49).billboards, Boards{4});
    EXPECT_EQ(sample_scenery(r, t, 4, 3, 50).billboards, Boards{});
    EXPECT_EQ(std::get<DistantBillboard>(sample_scenery(r, t, 4, 3, 0).overlay).model, 10299u);
    EXPECT_EQ(std::get<QuadRecord>(sample_scenery(r, t, 2, 3, 0).overlay).corners[0],
              (QuadCorner{11, 12}));
}

TEST(Scenery, KeyframesDriveVariantThree) {
    const Route r = straight_route(8);
    SceneTables t = tables_with_object(5, 3);
    // Each keyframe packs several choices into one word. The lowest bits pick billboards (4 gives
    // 6 and 7, 1 gives 5), the value shifted by 3 picks the overlay, and the value shifted by 9 is
    // the panel, with 0 for none. The sky shows for the words with 0x80 or 0x40 and not for the
    // one with neither.
    t.keyframes[5] = {{10, 4 | 0x80 | (2 << 3) | (2 << 9)}, {20, 1 | (3 << 3) | (1 << 9)},
                      {30, 0x40 | (1 << 3)}};
    struct Case {
        std::int32_t pos;
        Boards boards;
        bool sky;
        std::int16_t overlay;  // -1 none, else the backdrop's page row or 11730 for a billboard
        std::optional<std::uint32_t> panel;
    };
    // A keyframe holds from its own frame until the next one: 29 still uses the entry of frame 20,
    // and 1000 uses the last entry.
    const Case cases[] = {
        {9, {}, false, -1, std::nullopt},  // before the first keyframe: flags 0
        {10, {6, 7}, true, 11730, 2},
        {29, {5}, false, 3, 1},
        {1000, {}, true, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        const ScenerySample s = sample_scenery(r, t, 3, 5, c.pos);
        EXPECT_EQ(s.billboards, c.boards) << c.pos;
        EXPECT_EQ(s.sky, c.sky) << c.pos;
        EXPECT_EQ(s.panel, c.panel) << c.pos;
        // Folds the three overlay types into one number, so that a single column of the cases can
        // describe them.
        std::int16_t overlay = -1;
        if (const auto* q = std::get_if<QuadRecord>(&s.overlay)) overlay = q->info0;
        if (const auto* d = std::get_if<DistantBillboard>(&s.overlay))
            overlay = static_cast<std::int16_t>(d->model);
        EXPECT_EQ(overlay, c.overlay) << c.pos;
        EXPECT_FALSE(s.ahead.has_value());
    }
}

TEST(Scenery, ObjectAheadCountsMarkedPairsUpTo27) {
    struct Case {
        std::vector<std::size_t> marked;  // offsets from the camera's point
        std::optional<std::uint32_t> model;
    };
    // The count selects the model: two marked points give entry 2, which is 302, and three give
    // 303. The point at offset 111 has to be marked, or there is no object however many follow it.
    const Case cases[] = {
        {{111, 113}, 302},
        {{111, 113, 115}, 303},
        {{113, 115}, std::nullopt},  // point 111 itself unmarked
    };
    const SceneTables t = tables_with_object(0, 1);
    for (const auto& c : cases) {
        Route r = straight_route(400);
        for (std::size_t m : c.marked) r.slots[10 + m].flags = 28;
        const AheadResult a = object_ahead(r, t, 10, 0);
        if (!c.model) {
            EXPECT_EQ(a.object.kind, kNoAheadKind);
            continue;
        }
        EXPECT_EQ(a.object.kind, kAheadKind);
        EXPECT_EQ(a.object.model, *c.model);
        // The object stands at camera point 10 + 111 = 121, and at 0.125 per point its z is
        // 15.125.
        EXPECT_EQ(a.object.point, 121u);
        EXPECT_EQ(a.object.transform.x_axis, (Vec3{-1.0f, 0.0f, 0.0f}));
        EXPECT_EQ(a.object.transform.translation.z, 121 * 0.125f);
        EXPECT_FALSE(a.reaches_camera);
    }

    Route all = straight_route(400, 29);
    const AheadResult a = object_ahead(all, t, 10, 1);
    // The last argument picks the model row, here the one starting at 400. The row has 28 entries,
    // so 27 is the highest valid index and a longer count would read past it.
    EXPECT_EQ(a.object.model, 427u);  // the count stops at 27
    EXPECT_TRUE(a.reaches_camera);
    // Flags of 27 do not mark a point, while 28, 29 and 30 do in these tests. Clearing the first
    // point alone removes the object, even with the rest of the route marked.
    all.slots[121].flags = 27;
    EXPECT_EQ(object_ahead(all, t, 10, 1).object.kind, kNoAheadKind);
}

TEST(Scenery, VariantOneHoldsOnlyTheAheadObjectWhenItReachesTheCamera) {
    const SceneTables t = tables_with_object(2, 2);
    const Route marked = straight_route(400, 30);
    // Once the marks reach the camera, the object ahead replaces billboards, sky and overlay,
    // although scene 2 has an active object that would show billboard 5.
    const ScenerySample s = sample_scenery(marked, t, 1, 2, 10);
    ASSERT_TRUE(s.ahead.has_value());
    EXPECT_TRUE(s.ahead_reaches_camera);
    EXPECT_TRUE(s.billboards.empty());
    EXPECT_FALSE(s.sky);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(s.overlay));

    const ScenerySample plain = sample_scenery(straight_route(400), t, 1, 2, 10);
    // No object ahead is an empty optional here, whereas object_ahead reports it through
    // kNoAheadKind. The usual choice then applies: frame 10 is before the switch, so billboard 5
    // shows.
    EXPECT_FALSE(plain.ahead.has_value());
    EXPECT_EQ(plain.billboards, Boards{5});
    EXPECT_TRUE(plain.sky);
    EXPECT_TRUE(std::holds_alternative<QuadRecord>(plain.overlay));
}

TEST(Scenery, ColourRampsStopOneStepShortOfTheirEnd) {
    ColourSet set;
    // The first two colours span entries 0 to 127 and the last two span 128 to 255. Two equal
    // colours give a flat half, which shows that the first ramp does not spill over.
    set.colours = {Rgb{0, 10, 200}, Rgb{255, 10, 0}, Rgb{7, 7, 7}, Rgb{7, 7, 7}};
    const ColourTable t = colour_ramp_table(set);
    EXPECT_EQ(t[0], (Rgb{0, 10, 200}));
    // Halfway, red is 255 / 128 × 64 = 127.5, cut to 127, and blue is 200 - 100 = 100.
    EXPECT_EQ(t[64], (Rgb{127, 10, 100}));
    EXPECT_EQ(t[127], (Rgb{253, 10, 1}));  // trunc(255 / 128 × 127); 200 - 200 / 128 × 127
    for (std::size_t i = 128; i < 256; ++i) EXPECT_EQ(t[i], (Rgb{7, 7, 7}));
}

TEST(Scenery, ColourSetsCrossFadeOver150Frames) {
    ColourTable from{}, to{};
    from.fill({0, 200, 11});
    to.fill({255, 0, 11});
    struct Case {
        std::uint32_t n;
        Rgb want;
    };
    // The blend weight is n / 150: at 75 red is 127.5, cut to 127, and green falls from 200 to
    // 100. Counts above 150 stay at the target colour, so 4000 does not overshoot.
    const Case cases[] = {{0, {0, 200, 11}}, {75, {127, 100, 11}}, {150, {255, 0, 11}},
                          {4000, {255, 0, 11}}};
    for (const auto& c : cases) {
        const ColourTable b = blend_colour_sets(from, to, c.n);
        // The first and last entries are both checked, since the blend has to cover the whole
        // table.
        EXPECT_EQ(b[0], c.want) << c.n;
        EXPECT_EQ(b[255], c.want) << c.n;
    }
}

}  // namespace
}  // namespace vantrel
