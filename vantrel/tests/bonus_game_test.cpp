// The bonus game as a run shows it: the HUD tables in the executable, the HUD slots written
// from the drive's bonus state, the bonus world's quads, models and view, the loads on its
// first tick and after it, and a headless run of the synthetic stage that reaches it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_fixture.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/play/bonus.hpp"
#include "vantrel/play/scene/route_scene.hpp"
#include "vantrel/sprites/sprite_layer.hpp"
#include "vantrel/testkit/drive_stage.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"

namespace vantrel::play::bonus_test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using test::Game;

// Drops the high half and reads the low half as signed, so the poked word 0x1234FFF6 becomes
// 0xFFF6, which is -10. The tests use it to work out the values expected from 32-bit table words.
std::int16_t low16(std::uint32_t w) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(w)); }

// Expected value for a slot the bonus HUD fills in: layer 3 with keep set, and default values in
// the fields not named here. Comparing whole slots also catches a wrong layer or a lost keep.
sprites::Slot slot(std::int16_t x, std::int16_t y, std::int16_t tbl, std::uint8_t pal) {
    sprites::Slot s;
    s.x = x;
    s.y = y;
    s.tbl = tbl;
    s.pal = pal;
    s.layer = 3;
    s.keep = true;
    return s;
}

// A default slot with keep set. It differs from an untouched slot by that flag alone, which lets
// the tests tell a slot that was hidden on purpose from one that was left alone.
sprites::Slot hidden() {
    sprites::Slot s;
    s.keep = true;
    return s;
}

TEST(BonusTables, ReadsTheLayoutsLowHalvesAndTheHudsDigitRows) {
    testkit::SynthExe exe;
    exe.poke_u32(0x466F38 + 4, 0x1234FFF6);  // position 3's y: a negative low half
    const testkit::BuiltExe built = exe.build();
    const auto image = PeImage::parse(built.bytes());
    ASSERT_TRUE(image);
    const auto t = read_bonus_hud_tables(*image);
    ASSERT_TRUE(t) << t.error().short_form();
    for (std::size_t p = 0; p < 4; ++p) {
        // The poke changes the built image but not the layout array held by exe, so position 3's y
        // needs its own expected value: 0xFFF6 is 65526, and 65526 - 65536 is -10.
        const std::int16_t y = p == 3 ? -10 : low16(exe.bonus.layout[p][1]);
        EXPECT_EQ(t->bonus_layout[p], (BonusPoint{low16(exe.bonus.layout[p][0]), y})) << p;
    }
    for (std::size_t i = 0; i < 10; ++i) {
        // Score and timer digits come from different rows, 3 and 0, so swapping the two reads
        // fails here as long as the rows differ.
        EXPECT_EQ(t->score_digits[i], low16(exe.hud.rows_10[3][i])) << i;
        EXPECT_EQ(t->timer_digits[i], low16(exe.hud.rows_10[0][i])) << i;
    }
}

TEST(BonusTables, LayoutRecordsAreClearOfTheOtherTablesBesideTheirWords) {
    testkit::SynthExe without;
    // One image has its layout zeroed and the other keeps the default layout. Bytes that are
    // non-zero in the first would have to come from another table overlapping a layout record.
    without.bonus.layout = {};
    const testkit::BuiltExe a = without.build();
    const testkit::BuiltExe b = testkit::SynthExe().build();
    const auto bare = PeImage::parse(a.bytes());
    const auto full = PeImage::parse(b.bytes());
    ASSERT_TRUE(bare && full);
    for (const auto& pair : bonus_va::layout)
        for (const std::uint32_t va : pair) {
            const auto zeros = bare->bytes_at_va(va, 16);
            const auto words = full->bytes_at_va(va, 16);
            ASSERT_TRUE(zeros && words);
            for (std::size_t i = 0; i < 16; ++i) {
                EXPECT_EQ((*zeros)[i], 0) << std::hex << va << " + " << i;
                // Each 16-byte record may carry data in bytes 4 to 7 alone, which is where the
                // layout word sits. This matches the + 4 used when poking position 3's y.
                if (i < 4 || i >= 8) { EXPECT_EQ((*words)[i], 0) << std::hex << va << " + " << i; }
            }
        }
}

// Each case removes file backing from one table and expects the error to start with that table's
// name, followed by the address and length of the read that failed.
TEST(BonusTables, FailedReadsNameTheTable) {
    struct Case {
        std::uint32_t va;
        std::string message;
    };
    const Case cases[] = {
        {0x466F38, "bonus layout: PE: VA 0x466f38+0x10 not backed by file data in .hole"},
        {0x465540, "bonus digits: PE: VA 0x465540+0x28 not backed by file data in .hole"},
        {0x4653D4, "bonus digits: PE: VA 0x4653d4+0x28 not backed by file data in .hole"},
    };
    for (const Case& c : cases) {
        // A new image for every case keeps the holes from adding up; otherwise a later case could
        // stop at an earlier case's table.
        testkit::BuiltExe built = testkit::SynthExe().build();
        // A hole of one byte is enough to fail the whole read. The message gives the length asked
        // for, not the hole's: 0x10 is one layout record and 0x28 is 40 bytes, ten 4-byte digit
        // entries.
        testkit::punch_hole(built, c.va, 1);
        const auto image = PeImage::parse(built.bytes());
        ASSERT_TRUE(image);
        const auto t = read_bonus_hud_tables(*image);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().short_form(), c.message);
    }
}

// Layout positions and digit sprites of their own, so that every slot shows its source.
BonusHudTables hud_tables() {
    // Score digit d is art 500 + d and timer digit d is 600 + d, so 507 can only be a score 7 and
    // 601 a timer 1. The four positions differ in both x and y for the same reason.
    BonusHudTables t;
    t.bonus_layout = {{{100, 60}, {300, 64}, {420, 300}, {440, 380}}};
    for (std::int16_t i = 0; i < 10; ++i) {
        t.score_digits[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(500 + i);
        t.timer_digits[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(600 + i);
    }
    return t;
}

// Collects the art numbers of slots from to to, both ends included: 100 to 104 gives five values.
std::vector<std::int16_t> tbls(const sprites::SpriteLayer& layer, std::size_t from, std::size_t to) {
    std::vector<std::int16_t> out;
    for (std::size_t n = from; n <= to; ++n) out.push_back(layer.slots[n].tbl);
    return out;
}

TEST(BonusHud, ScoreIsRightAlignedInFivePlacesAndLongerScoresShowTheirFirstFive) {
    struct Case {
        std::int32_t score;
        std::vector<std::int16_t> digits;  // slots 100 to 104
    };
    // Unused places to the left hold -1, so 907 fills the last three slots. 1234567 keeps its
    // leading 12345 rather than its last five digits, and a negative score reads as a single 0.
    const Case cases[] = {
        {0, {-1, -1, -1, -1, 500}},
        {12345, {501, 502, 503, 504, 505}},
        {1234567, {501, 502, 503, 504, 505}},
        {-5, {-1, -1, -1, -1, 500}},
        {907, {-1, -1, 509, 500, 507}},
    };
    const BonusHudTables t = hud_tables();
    for (const Case& c : cases) {
        engine::BonusState st;
        st.readout_on = 1;
        st.readout_m = c.score;
        sprites::SpriteLayer layer;
        write_bonus_hud(st, t, layer);
        EXPECT_EQ(tbls(layer, 100, 104), c.digits) << c.score;
        // The label takes layout position 3 unchanged, whatever the score is. The digits below are
        // placed relative to the same point.
        EXPECT_EQ(layer.slots[105], slot(440, 380, 88, 4)) << c.score;
        for (std::size_t k = 0; k < 5; ++k) {
            const sprites::Slot& s = layer.slots[100 + k];
            if (s.tbl < 0) {
                EXPECT_EQ(s, hidden()) << c.score << " slot " << 100 + k;
            } else {
                // Digits start 24 right of the label and 32 below it, 16 apart. The 9 of 907 is in
                // slot 102, so k is 2 and x is 440 + 24 + 32 = 496. A digit's place depends on its
                // slot, not on the score's length.
                EXPECT_EQ(s, slot(static_cast<std::int16_t>(440 + 24 + 16 * k), 412, s.tbl, 4)) << c.score;
            }
        }
    }
    // Without the flag bit the score and its label are hidden.
    engine::BonusState st;
    // The value 2 is non-zero but has its lowest bit clear, so a plain test for non-zero would
    // wrongly show the score.
    st.readout_on = 2;
    st.readout_m = 12345;
    sprites::SpriteLayer layer;
    write_bonus_hud(st, t, layer);
    for (std::size_t n = 100; n <= 105; ++n) EXPECT_EQ(layer.slots[n], hidden()) << n;
}

TEST(BonusHud, TimerShowsSecondsUpTo999AndBlinksInTheLastFourTicksOfEachSecond) {
    struct Case {
        std::int32_t ticks;
        std::vector<std::int16_t> digits;  // slots 24 to 26
    };
    // There are 30 ticks to a second, and the remainder picks digits or blink art. 25 still shows
    // 000; 56 leaves 26 and 57 leaves 27, giving art 1035; remainders 28 and 29 give 1036. 30000
    // ticks are 1000 seconds and stop at 999, while negative counts show 000.
    const Case cases[] = {
        {30, {600, 600, 601}},       {56, {1035, 1035, 1035}},    {57, {1035, 1035, 1035}},
        {28, {1036, 1036, 1036}},    {29, {1036, 1036, 1036}},    {25, {600, 600, 600}},
        {30000, {609, 609, 609}},    {45025, {609, 609, 609}},    {30 * 123 + 5, {601, 602, 603}},
        {-1, {600, 600, 600}},       {-1000, {600, 600, 600}},    {474, {600, 601, 605}},
    };
    const BonusHudTables t = hud_tables();
    for (const Case& c : cases) {
        engine::BonusState st;
        st.time_left = c.ticks;
        sprites::SpriteLayer layer;
        // The HUD placed the digit slots: only their art changes.
        layer.slots[24] = slot(11, 12, 7, 9);
        write_bonus_hud(st, t, layer);
        EXPECT_EQ(tbls(layer, 24, 27), (std::vector<std::int16_t>{c.digits[0], c.digits[1], c.digits[2], 1038}))
            << c.ticks;
        // Position 11, 12 and palette 9 must survive the write. Rebuilding the slot instead of
        // changing its art would move the digit from where the HUD put it.
        EXPECT_EQ(layer.slots[24], slot(11, 12, c.digits[0], 9)) << c.ticks;
        EXPECT_TRUE(layer.slots[27].keep);
    }
}

TEST(BonusHud, MarkersAndStateSpritesFollowTheirFlags) {
    const BonusHudTables t = hud_tables();
    struct Case {
        std::uint16_t a;
        std::uint8_t alt;
        sprites::Slot slot56;
    };
    // Slot 56 takes its place from the art number: 728, 732 and 733 each have their own
    // coordinates. The two 728 rows show that the second flag has no effect on that place.
    const Case cases[] = {
        {728, 1, slot(160, 172, 728, 4)},
        {728, 0, slot(160, 172, 728, 4)},
        {732, 1, slot(240, 200, 732, 4)},
        {733, 0, slot(240, 164, 733, 4)},
    };
    for (const Case& c : cases) {
        engine::BonusState st;
        st.sprite_a = {1, c.a};
        st.time_up_shown = c.alt;
        sprites::SpriteLayer layer;
        write_bonus_hud(st, t, layer);
        EXPECT_EQ(layer.slots[56], c.slot56) << c.a << " " << int{c.alt};
        // Without its flag slot 58 must equal an untouched slot, with keep still unset. This is
        // unlike slot 56, which is actively hidden when its flag is off.
        EXPECT_EQ(layer.slots[58], c.alt ? slot(232, 240, 594, 4) : sprites::Slot{}) << "left alone without the flag";
    }

    engine::BonusState st;
    st.clock_shown = 1;
    // Slot 54's expected x of 400 is position 0's x, 100, plus this gauge value, while slot 55
    // sits at position 1 unchanged.
    st.gauge = 300;
    st.sprite_b = {1, 729};
    st.sprite_c = {1, 604};
    sprites::SpriteLayer layer;
    write_bonus_hud(st, t, layer);
    EXPECT_EQ(layer.slots[54], slot(400, 60, 731, 4));
    EXPECT_EQ(layer.slots[55], slot(300, 64, 730, 4));
    EXPECT_EQ(layer.slots[57], slot(136, 172, 729, 4));
    EXPECT_EQ(layer.slots[62], slot(420, 300, 604, 15));
    // Flag 3 still has the lowest bit set, so the sprite shows. Art 740 moves slot 57 from x 136
    // to 272, so its place also follows the art number.
    st.sprite_b = {3, 740};
    write_bonus_hud(st, t, layer);
    EXPECT_EQ(layer.slots[57], slot(272, 172, 740, 4));

    // Flags off: A and B hidden, the markers, 58 and C left as they were.
    st.clock_shown = 2;
    st.sprite_a = {0, 728};
    st.sprite_b = {2, 729};
    st.sprite_c = {0, 605};
    // A gauge of 0 would move slot 54 if it were written again, so finding it still at 400 proves
    // the marker was skipped.
    st.gauge = 0;
    // Junk values stand in slot 56 so that the check for a hidden slot can pass only if this write
    // clears it.
    layer.slots[56] = slot(1, 2, 3, 4);
    write_bonus_hud(st, t, layer);
    EXPECT_EQ(layer.slots[54], slot(400, 60, 731, 4));
    EXPECT_EQ(layer.slots[56], hidden());
    EXPECT_EQ(layer.slots[57], hidden());
    EXPECT_EQ(layer.slots[62], slot(420, 300, 604, 15));
    // The writer leaves some slots as they were when their flags are off, so leaving the bonus
    // game needs this separate call. It hides all six slots, including 58, which this layer has
    // not shown.
    hide_bonus_hud(layer);
    for (const std::size_t n : {54, 55, 56, 57, 58, 62}) EXPECT_EQ(layer.slots[n], hidden()) << n;
}

// An identity matrix with the offset in elements 12 to 14, the layout the expected model matrices
// are compared in.
world::Mat4 translation(float x, float y, float z) {
    world::Mat4 m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A state with one distinct camera key and two distances whose values are easy to spot in the
// results: 2.25 and -4 reappear as the z of different models.
engine::BonusState world_state(std::uint8_t markers) {
    std::array<engine::BonusCamera, engine::kBonusCameraKeys> keys{};
    keys[0] = {1.0f, -2.0f, 3.0f, 4.0f, 1.5f, 0.5f, 0.25f};
    engine::BonusState st = engine::BonusState::make(keys);
    st.clock_shown = markers;
    st.remaining = 2.25f;
    st.car_offset = -4.0f;
    return st;
}

TEST(BonusWorld, FramedSceneOnlyWhileTheMarkersByteIsExactlyOne) {
    const engine::BonusState st = world_state(1);
    const BonusWorld w = bonus_world(st);
    EXPECT_EQ(w.view.camera, engine::Bonus::camera_pose(st));
    EXPECT_EQ(w.view.fov, 450);
    EXPECT_FALSE(w.view.full_screen);
    const std::vector<BonusQuad> quads = {
        {{{{-1, 1}, {1, 1}, {1, 0.7586207f}, {-1, 0.7586207f}}}, {0, 0, 0, 1}, 0},
        {{{{-1, 0.9310345f}, {1, 0.9310345f}, {1, -0.908046f}, {-1, -0.908046f}}}, {1, 1, 1, 1}, 32766},
    };
    EXPECT_EQ(w.quads, quads);
    // Model 11763 stays at the origin, 12922 follows car_offset, and 11762 is drawn twice, at
    // remaining and 3.9 beyond it, here 2.25 and 6.15.
    const std::vector<BonusModel> models = {
        {11763, translation(0, 0, 0)},
        {12922, translation(-1.5f, 0, -4.0f)},
        {11762, translation(-1.5f, 0, 2.25f)},
        {11762, translation(-1.5f, 0, 2.25f + 3.9f)},
    };
    EXPECT_EQ(w.models, models);
    // The 3 matters: its lowest bit is set, so a bit test would draw the scene. The view is still
    // filled in for these values, with the same camera pose.
    for (const std::uint8_t markers : {0, 2, 3}) {
        const BonusWorld bare = bonus_world(world_state(markers));
        EXPECT_TRUE(bare.quads.empty() && bare.models.empty()) << int{markers};
        EXPECT_EQ(bare.view.camera, engine::Bonus::camera_pose(st));
    }
}

TEST(BonusWorld, DrawsIntoAFreshFrameFromTheModelsOfTrSetNine) {
    const Game g;
    scene::Scene s;
    ASSERT_TRUE(load_bonus_scene(s, g.dirs));
    EXPECT_TRUE(s.trains.empty()) << "the bonus set is not noted as a TR value";
    world::FrameGeometry geometry;
    effects::EffectLists effects;
    // Leftovers from an earlier frame: six effect entries here and one model instance below. If
    // drawing appended to them, the counts would be 18 and 5 instead of 12 and 4.
    effects::push_effect_tris(effects, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {1, 0, 0, 1}, 5);
    geometry.clear(s.models);
    geometry.add_instance_plain(s.models, 11763, translation(0, 0, 0));

    const BonusView view = draw_bonus_world(world_state(1), s.models, geometry, effects);
    EXPECT_EQ(view.fov, 450);
    EXPECT_EQ(geometry.instances, 4u);
    EXPECT_EQ(geometry.missing, 0u);
    EXPECT_EQ(triangle_count(geometry), 8u);
    EXPECT_EQ(effects.colour.size(), 12u);

    // With no framed scene there is nothing to add, yet the lists must still be emptied, or the
    // previous frame would be drawn again.
    draw_bonus_world(world_state(0), s.models, geometry, effects);
    EXPECT_EQ(geometry.instances, 0u);
    EXPECT_TRUE(effects.empty());
}

TEST(BonusWorld, LoadFailureNamesTheMissingFileAndKeepsWhatWasAppended) {
    testkit::SyntheticGame game = testkit::playable_game();
    // The texture file loads before the parts file, so removing the parts leaves a half-finished
    // load. The page already appended is not rolled back.
    game.extra_data.erase("partsTR9.rom");
    const Game g(game);
    scene::Scene s;
    const auto loaded = load_bonus_scene(s, g.dirs);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().short_form(), "partsTR9.rom not found in " + path_text(g.dirs.data));
    EXPECT_EQ(s.models.pages.size(), 1u) << "texTR9.rom's page stays";
}

// Starts a run with stderr captured, and reports a failed start with that output. The capture ends
// before either return because googletest allows one stderr capture at a time and callers may
// begin their own. Callers must check for null.
std::unique_ptr<play::Run> start(const Game& g) {
    CaptureStderr();
    auto run = play::Run::start(g.resources(), test::setup_for(), test::quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    (*run)->compositor.reset();
    return std::move(*run);
}

TEST(BonusGame, FirstTickLoadsTablesAndSetNineAndTheTickAfterLoadsTheStagesSetsAgain) {
    const Game g;
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    ASSERT_TRUE(r.step_bonus_game());
    EXPECT_FALSE(r.bonus_loaded);
    EXPECT_TRUE(r.scene->trains.empty()) << "no bonus game: nothing loads";
    world::FrameGeometry geometry;
    effects::EffectLists effects;
    effects::push_effect_tris(effects, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, {1, 0, 0, 1}, 5);
    // Without a bonus state this overload returns no view and leaves the lists alone, so another
    // view's frame is not wiped. Once the state exists it clears them, as the later check shows.
    EXPECT_FALSE(draw_bonus_world(*r.drive, r.scene->models, geometry, effects));
    EXPECT_EQ(effects.colour.size(), 6u) << "no bonus world: the lists are left alone";

    // The state is put in by hand, so the load can be tested without driving to a station. Its 30
    // ticks are one second, hence the digits 0, 0, 1 below.
    r.drive->mode = engine::BonusState::make(r.drive->rules.tables.bonus.camera_keys);
    r.drive->mode->time_left = 30;
    ASSERT_TRUE(r.step_bonus_game());
    EXPECT_TRUE(r.bonus_loaded);
    const testkit::Bytes exe = g.game.exe_bytes();
    const PeImage image = *PeImage::parse(exe);
    EXPECT_EQ(r.bonus_tables, *read_bonus_hud_tables(image));
    EXPECT_NE(world::find_model(r.scene->models, 12922), nullptr);
    EXPECT_TRUE(r.scene->trains.empty());
    const std::vector<std::int16_t> one = {r.bonus_tables.timer_digits[0], r.bonus_tables.timer_digits[0],
                                           r.bonus_tables.timer_digits[1], 1038};
    EXPECT_EQ(tbls(r.resources->layer, 24, 27), one);
    const auto view = draw_bonus_world(*r.drive, r.scene->models, geometry, effects);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->camera, engine::Bonus::camera_pose(*r.drive->mode));
    EXPECT_TRUE(effects.empty());
    // Loading appends pages, so a second load of the same set would raise this count.
    const std::size_t pages = r.scene->models.pages.size();
    ASSERT_TRUE(r.step_bonus_game());
    EXPECT_EQ(r.scene->models.pages.size(), pages) << "loaded once";

    r.drive->mode.reset();
    // A visible slot is planted after the state is gone. The next step must both hide it and load
    // the stage's sets again, since bonus_loaded is still true at that point.
    r.resources->layer.slots[56] = slot(1, 2, 3, 4);
    ASSERT_TRUE(r.step_bonus_game());
    EXPECT_FALSE(r.bonus_loaded);
    EXPECT_EQ(r.resources->layer.slots[56], hidden());
    EXPECT_EQ(r.scene->trains, (std::vector<std::uint64_t>{0, 2})) << "stage 0's TR sets";
}

TEST(BonusGame, LoadsThatFailNeverSetTheFlagSoLeavingReloadsNothing) {
    testkit::SyntheticGame game = testkit::playable_game();
    game.extra_data.erase("texTR9.rom");
    const Game g(game);
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    r.drive->mode = engine::BonusState::make(r.drive->rules.tables.bonus.camera_keys);
    // The flag stays false after a failure, so the second step tries the load again and returns
    // the same error instead of going on with missing models.
    for (int i = 0; i < 2; ++i) {
        const auto stepped = r.step_bonus_game();
        ASSERT_FALSE(stepped);
        EXPECT_EQ(stepped.error().short_form(), "texTR9.rom not found in " + path_text(g.dirs.data));
        EXPECT_FALSE(r.bonus_loaded);
    }
    r.drive->mode.reset();
    // With the flag unset, this step has nothing to undo. Had it loaded the stage's sets again,
    // trains would hold 0 and 2 as in the test above.
    ASSERT_TRUE(r.step_bonus_game());
    EXPECT_TRUE(r.scene->trains.empty());
    EXPECT_TRUE(r.scene->models.pages.empty());
}

TEST(BonusGame, HeadlessRunOfTheSyntheticStageReachesTheBonusGameAfterStationOne) {
    testkit::SyntheticGame game = test::drivable_game();
    testkit::SynthDriveTables tables = testkit::drivable_drive_tables();
    // Makes station 1 the bonus station of stage 0. The tables must be written into the image
    // before the Game is built from it.
    tables.bonus_stations[0] = 1;
    tables.write_to(game.exe);
    const Game g(game);
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    CaptureStderr();
    int ticks = 0;
    bool first_seen = false, seen_loaded = false;
    std::vector<std::int16_t> timer_slots;
    for (; ticks < 12000; ++ticks) {
        const engine::DriveInput d = testkit::test_driver(*r.drive);
        // The test driver decides just the power and brake notches; the horn and ATS inputs carry
        // over from the run's current input.
        r.drive_input = engine::DriveInput::make(r.drive_input.horn_held(), r.drive_input.horn_pressed(),
                                                 r.drive_input.ats_confirm(), d.power_notch(), d.brake_notch());
        // Sampled before the tick, so that the loop can spot the tick on which the bonus state
        // disappears and stop right there, before a further tick hides what that one did.
        const bool was_bonus = r.drive->mode.has_value();
        const auto ticked = r.tick();
        ASSERT_TRUE(ticked) << ticked.error().short_form();
        if (r.drive->mode && !first_seen) {
            first_seen = true;
            seen_loaded = r.bonus_loaded;
            EXPECT_TRUE(r.bonus_loaded) << "loaded on the first bonus tick";
            EXPECT_EQ(r.drive->phase(), engine::DrivePhase::Bonus);
            // Copied now because later ticks overwrite the timer slots; the check after the loop
            // needs their first values.
            timer_slots = tbls(r.resources->layer, 24, 27);
        }
        if (was_bonus && !r.drive->mode) break;
    }
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(seen_loaded) << err.substr(0, 2000);
    // A run that never finishes the bonus game leaves the loop with ticks at exactly 12000, so
    // this separates a timeout from the break.
    ASSERT_LT(ticks, 12000);
    // 474 ticks left on the first bonus tick: 15 seconds.
    const BonusDigits& digits = r.bonus_tables.timer_digits;
    // 474 leaves a remainder of 24, just short of the blink that starts at 26, so real digits are
    // expected.
    EXPECT_EQ(timer_slots, (std::vector<std::int16_t>{digits[0], digits[1], digits[5], 1038}));
    EXPECT_FALSE(r.bonus_loaded) << "the tick that ends the bonus game unloads it";
    EXPECT_EQ(r.scene->trains, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_NE(world::find_model(r.scene->models, 11762), nullptr);
}

TEST(BonusGame, AHeadlessRunReachesTheBonusGameThroughTheStationResultOfItsBonusStation) {
    const Game g;
    auto run = start(g);
    ASSERT_TRUE(run);
    play::Run& r = *run;
    engine::Drive& d = *r.drive;
    // The next station is the stage's bonus station; the train stands at this one.
    d.rules.tables.bonus.stations[d.rules.stage] = static_cast<std::uint16_t>(d.rules.station_index + 1);
    d.rules.phase = 6;
    d.rules.remaining_time = 500;
    const std::uint8_t confirm = r.resources->input.keys.menu_keys[6];
    CaptureStderr();
    bool result_seen = false;
    int i = 0;
    for (; i < 400 && !d.mode; ++i) {
        // The key is down on odd passes and up on even ones, giving a new press every second tick
        // rather than one long hold.
        r.keys_held[confirm] = i % 2;
        const auto ticked = r.tick();
        ASSERT_TRUE(ticked) << ticked.error().short_form();
        // The state is checked after each tick and remembered, because the run has moved on from
        // the result by the time the loop ends.
        result_seen = result_seen || r.flow_state() == 4;
    }
    ASSERT_TRUE(d.mode) << GetCapturedStderr();
    EXPECT_TRUE(result_seen) << "through the station result";
    ASSERT_TRUE(r.tick());
    // Ends the capture on the passing path. The call in the assertion above runs only when that
    // assertion fails, so the two do not both read it.
    GetCapturedStderr();
    EXPECT_TRUE(r.bonus_loaded);
    EXPECT_EQ(r.resources->layer.slots[27].tbl, 1038);
    ASSERT_TRUE(r.special_views);
    world::FrameGeometry geometry;
    effects::EffectLists effects;
    // Draws through the run's own view selection instead of calling the bonus code directly, so
    // this also checks that a drive in the bonus game is sent to a camera view.
    const play::SpecialView view = r.special_views->draw_world(d, geometry, effects, 4.0f / 3.0f, 1.0f);
    EXPECT_EQ(view.kind, play::SpecialView::Kind::Camera);
    EXPECT_FALSE(view.full_screen);
}

}  // namespace
}  // namespace vantrel::play::bonus_test
