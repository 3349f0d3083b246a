/*
 * Checks that the scene tables are read correctly out of a synthetic PE executable and that bad
 * entries are refused with an exact message. Each test builds its own executable, may overwrite
 * single words in it with poke_u32, and passes it to load, which parses the bytes and reads the
 * tables for a given largest model id. That id decides how many piece sets are read, so tests
 * about other tables pass 0, for which there are none. Expected values come from testkit functions
 * or from literals that follow the same patterns, so the tests and the generator have to change
 * together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::BuiltExe;
using testkit::BuiltPe;
using testkit::SceneDataLayout;
namespace va = testkit::scene_va;

// The synthetic executable, with the scene tables of synth_scene.hpp.
BuiltExe synth_exe() {
    return testkit::SynthExe().build();
}

// The result is handed back unopened, so a test can inspect either the tables or the error. The
// parse check is an EXPECT because the ASSERT macros need a function that returns void.
std::expected<SceneTables, FormatError> load(const BuiltExe& exe, std::uint16_t max_model_id) {
    auto image = PeImage::parse(exe.bytes());
    EXPECT_TRUE(image.has_value());
    return SceneTables::load(*image, max_model_id);
}

TEST(SceneTables, LoadsEveryTableAtItsAddress) {
    const BuiltExe pe = synth_exe();
    auto t = load(pe, 12);
    ASSERT_TRUE(t.has_value()) << t.error().message();

    for (std::size_t k = 0; k < 5; ++k) {
        // The grid with the words the lookup reaches past its 256.
        for (std::size_t w : {std::size_t{0}, std::size_t{255}, std::size_t{256}, std::size_t{260}})
            EXPECT_EQ(t->piece_grids[k][w], testkit::synth_grid_word(k, w));
        ASSERT_EQ(t->piece_sets[k].size(), 4u);  // model ids 9 to 12
        EXPECT_EQ(t->piece_sets[k][3][4], testkit::synth_piece_set_word(k, 3, 4));
    }
    EXPECT_EQ(t->fixed_piece_sets[2][1], testkit::synth_fixed_set_word(2, 1));
    EXPECT_EQ(t->scene_eye_heights[15], 16.5f);
    EXPECT_EQ(t->variant_eye_heights[4], 6.25f);

    ASSERT_EQ(t->animations.size(), 45u);
    for (std::size_t i = 0; i < 45; ++i) {
        EXPECT_EQ(t->animations[i].index, i);
        EXPECT_EQ(t->animations[i].model, testkit::synth_animation_model(i));
        EXPECT_EQ(t->animations[i].frames.size(), testkit::synth_animation_frames(i));
    }
    // A frame count of zero is valid and gives an empty list, not an error.
    EXPECT_TRUE(t->animations[0].frames.empty());
    EXPECT_EQ(t->animations[3].frames, (std::vector<std::uint32_t>{6300, 6301, 6302}));

    EXPECT_EQ(t->piece_rows, (std::array<std::uint32_t, 4>{0, 3, 5, 7}));
    EXPECT_EQ(t->group_spacing, (std::array<std::uint32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(t->group_widths[5], 3.0f);
    EXPECT_EQ(t->run_spacing, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(t->run_slots, (std::array<std::uint32_t, 4>{0, 1, 2, 4}));
    // The last two run scales are the first two group limits: the tables overlap.
    EXPECT_EQ(t->run_scales[1], 0.5f);
    EXPECT_EQ(t->run_scales[2], t->group_limits[0]);
    // The limits rise by 1/128 per entry, so entry 7 is 0.875 + 0.0546875 = 0.9296875. The values
    // are exact in binary, which is why plain float equality holds here.
    EXPECT_EQ(t->group_limits[7], 0.875f + 7 * 0.0078125f);
    EXPECT_EQ(t->ahead_models[0][27], 727);
    EXPECT_EQ(t->ahead_models[1][0], 800);

    EXPECT_EQ(t->objects[5], (SceneObject{1, 3, 5, -1, 10, 500, 0xABC5}));
    // A pose is optional per object: the first two have none, while object 15 has one built from
    // its index, such as 15 × 0.5 = 7.5 and 15 × -0.25 = -3.75.
    EXPECT_FALSE(t->object_poses[0].has_value());
    EXPECT_FALSE(t->object_poses[1].has_value());
    ASSERT_TRUE(t->object_poses[15].has_value());
    EXPECT_EQ(*t->object_poses[15], (ObjectPose{-15, 0xF000000F, 45, 75, 7.5f, -3.75f}));
    EXPECT_EQ(t->colour_sets[0][0].colours[1], (Rgb{3, 4, 5}));
    EXPECT_EQ(t->colour_sets[1][5].colours[3], (Rgb{169, 170, 171}));

    // Four of the sixteen lists hold keyframes, and the others have to load as empty lists. The
    // list number goes into the failure output because one assertion covers them all.
    for (std::size_t list = 0; list < 16; ++list) {
        const std::size_t want = list == 7                  ? 30
                                 : list == 10               ? 25
                                 : list == 11 || list == 12 ? 58
                                                            : 0;
        EXPECT_EQ(t->keyframes[list].size(), want) << list;
    }
    // Frames go up in tens, and the second word is the list length × 1000 plus the entry: entry 57
    // of 58 gives frame 570 and 58057, entry 1 of 30 gives frame 10 and 30001.
    EXPECT_EQ(t->keyframes[11][57], (Keyframe{570, 58057}));
    EXPECT_EQ(t->keyframes[7][1], (Keyframe{10, 30001}));
    // List 7 ends where list 10 begins.
    EXPECT_EQ(t->keyframes[7][29], t->keyframes[10][0]);
    // The limit needs more than 32 bits: cut to 32 it would read 0x20.
    EXPECT_EQ(t->billboard_limit, 0x100000020u);

    EXPECT_EQ(t->backdrops[0].corners[0], (QuadCorner{10, 11}));
    EXPECT_EQ(t->backdrops[0].info0, 1);
    // Backdrops 1 to 3 share one corner block and differ in their page information.
    EXPECT_EQ(t->backdrops[1].corners, t->backdrops[3].corners);
    EXPECT_EQ(t->backdrops[3].corners[3], (QuadCorner{26, 27}));
    EXPECT_EQ(t->backdrops[2].info1, -3);
    EXPECT_EQ(t->backdrops[3].info2, 0xC0DE0004u);
    EXPECT_EQ(t->overlay_corners[2], (QuadCorner{34, 35}));
    EXPECT_EQ(t->object_quads[1].corners[0], (QuadCorner{50, 51}));
    EXPECT_EQ(t->object_quads[1].info0, 6);
    EXPECT_EQ(t->panels[0][3], (std::array<float, 3>{3.0f, 4.0f, 5.0f}));
    EXPECT_EQ(t->panels[1][1], (std::array<float, 3>{1.5f, 2.0f, 2.5f}));
}

// Model ids 9 and up each have one set per table, so the count is the largest id minus 8, and zero
// for ids up to 8. The case of 0 guards against an unsigned subtraction wrapping round to a huge
// count.
TEST(SceneTables, PieceSetsFollowTheLargestModelId) {
    const BuiltExe pe = synth_exe();
    struct Case {
        std::uint16_t max_model_id;
        std::size_t sets;
    };
    for (const Case c : {Case{0, 0}, Case{8, 0}, Case{9, 1}, Case{40, 32}}) {
        auto t = load(pe, c.max_model_id);
        ASSERT_TRUE(t.has_value()) << t.error().message();
        for (std::size_t k = 0; k < 5; ++k)
            EXPECT_EQ(t->piece_sets[k].size(), c.sets) << c.max_model_id;
    }
    // More sets than the image holds: the read past its data fails, naming the address.
    auto past = load(pe, 0xFFFF);
    // 0xFFFF asks for 65535 - 8 = 65527 sets per table. The load has to fail as a whole, with the
    // error of the PE reader, and not return a shortened list.
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error().what(), "PE");
}

TEST(SceneTables, PieceSetLookupAndAnimationSearch) {
    const BuiltExe pe = synth_exe();
    // A largest id of 10 gives two sets per table, for ids 9 and 10, so id 11 is the first one
    // past the end.
    auto t = load(pe, 10);
    ASSERT_TRUE(t.has_value());
    // Some ids below 9 lead to a fixed set whatever the table number, while others have no set and
    // give an empty result. From 9 on the index is the id minus 9, so id 10 is entry 1. A table
    // number of 5 is refused as well, since the tables run from 0 to 4.
    EXPECT_EQ(piece_set(*t, 0, 3), t->fixed_piece_sets[0]);
    EXPECT_EQ(piece_set(*t, 4, 8), t->fixed_piece_sets[3]);
    for (std::uint32_t id : {0u, 5u, 6u}) EXPECT_FALSE(piece_set(*t, 0, id).has_value()) << id;
    EXPECT_EQ(piece_set(*t, 2, 10), t->piece_sets[2][1]);
    EXPECT_FALSE(piece_set(*t, 2, 11).has_value());
    EXPECT_FALSE(piece_set(*t, 5, 9).has_value());

    // The search goes by model, not by index. Animation 44 is the last one, so finding it shows
    // that the search reaches the end of the table.
    const Animation* a = find_animation(*t, testkit::synth_animation_model(44));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->index, 44u);
    EXPECT_EQ(find_animation(*t, 1), nullptr);
}

TEST(SceneTables, AnimationFrameCountIsAtMost64) {
    BuiltExe pe = synth_exe();
    const SceneDataLayout layout = pe.scene;
    // The word at an animation's address is its frame count. Only that word changes: 64 is the
    // largest count accepted, and 65 fails with the animation's index and the count in the
    // message.
    pe.poke_u32(layout.animation_va(9), 64);
    auto full = load(pe, 0);
    ASSERT_TRUE(full.has_value()) << full.error().message();
    EXPECT_EQ(full->animations[9].frames.size(), 64u);

    pe.poke_u32(layout.animation_va(9), 65);
    auto over = load(pe, 0);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(), "scene tables: animation 9: 65 frames");
}

// The entries are checked as signed words, so 0x80000000 and 0xFFFFFFFE count as negative. The
// message gives the address of the table's start, not of the bad entry: offsets 8 and 12 in
// piece_rows both report 0x46a770.
TEST(SceneTables, RefusesNegativeAndOutOfRangeEntries) {
    struct Case {
        std::uint32_t va;
        std::uint32_t word;
        std::string message;
    };
    const Case cases[] = {
        {va::piece_rows + 8, 0xFFFFFFFF, "scene tables: negative entry at 0x46a770"},
        {va::group_spacing + 20, 0x80000000, "scene tables: negative entry at 0x469cbc"},
        {va::run_spacing, 0xFFFFFFFE, "scene tables: negative entry at 0x469cd4"},
        {va::run_slots + 12, 0xFFFFFFFF, "scene tables: negative entry at 0x469ce4"},
        {va::piece_rows + 12, 8, "scene tables: entry out of range at 0x46a770"},
        {va::run_slots, 5, "scene tables: entry out of range at 0x469ce4"},
    };
    for (const auto& c : cases) {
        // A fresh executable for each case keeps an earlier bad word from causing the next
        // failure.
        BuiltExe pe = synth_exe();
        pe.poke_u32(c.va, c.word);
        auto t = load(pe, 0);
        ASSERT_FALSE(t.has_value()) << c.message;
        EXPECT_EQ(t.error().message(), c.message);
    }
    // The largest row and slot are accepted.
    BuiltExe pe = synth_exe();
    // These sit one below the refused values above: 7 against 8 for a row, 4 against 5 for a slot.
    pe.poke_u32(va::piece_rows, 7).poke_u32(va::run_slots, 4);
    EXPECT_TRUE(load(pe, 0).has_value());
}

TEST(SceneTables, PassesOnTheImageErrorsOfPointersOutsideIt) {
    struct Case {
        std::uint32_t va;
        std::uint32_t word;
        std::string message;
    };
    const BuiltExe base = synth_exe();
    // The pool section holds what the tables point at; nothing lies after it.
    const BuiltPe::Placed data = base.pe.sections.back();
    // Only the raw bytes count, so this is the first address with no file data behind it.
    const std::uint32_t data_end = data.va + data.raw_size;
    // The cases cover a pointer below the sections, a grid that runs off the end, and a pointer
    // near the top of the 32-bit range. In the second, 256 words of 4 bytes fill the last 1024
    // bytes exactly, so word 256 lies at data_end, the address the error names.
    const Case cases[] = {
        {va::piece_grid_pointers + 8, 0x100, "PE: VA 0x100 not in any section"},
        // A grid whose 256 words end where the file data ends: the words past them are missing.
        {va::piece_grid_pointers, data_end - 1024,
         fmt::format("PE: VA {:#x} not in any section", data_end)},
        {va::animation_pointers + 4 * 44, 0xFFFFFFF0, "PE: VA 0xfffffff0 not in any section"},
    };
    for (const auto& c : cases) {
        BuiltExe pe = base;
        pe.poke_u32(c.va, c.word);
        auto t = load(pe, 0);
        ASSERT_FALSE(t.has_value()) << c.message;
        EXPECT_EQ(t.error().message(), c.message);
    }
}

TEST(SceneTables, MaxModelIdIsTheLargestTrackRunModel) {
    // With no runs the result is 0, which makes load read no piece sets.
    EXPECT_EQ(max_model_id({}), 0);
    const std::vector<std::vector<TrackRun>> buckets = {
        {},
        {TrackRun{0, 1, 0, 0, 9, 0}, TrackRun{0, 1, 0, 0, 40000, 0}},
        {TrackRun{0, 1, 0, 0, 12, 0}}};
    // Compared as unsigned 16-bit values.
    EXPECT_EQ(max_model_id(buckets), 40000);

    // The synthetic route A runs models 1 (plain track) and 2 (its side track).
    const auto files = testkit::synthetic_game().data_files();
    const auto route = Route::parse(files.at(testkit::synthetic::kComAName));
    ASSERT_TRUE(route.has_value()) << route.error().message();
    EXPECT_EQ(max_model_id(route->buckets), 2);
    auto t = load(synth_exe(), max_model_id(route->buckets));
    ASSERT_TRUE(t.has_value()) << t.error().message();
    // The largest model is 2, below the first id that has a piece set, so the list is empty and
    // loading still succeeds.
    EXPECT_TRUE(t->piece_sets[0].empty());
}

}  // namespace
}  // namespace vantrel
