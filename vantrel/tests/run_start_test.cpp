// The start of a stage run on the synthetic game, headless: the run's parameters, the stage
// tables with the Dreamcast adjustments, the cab tangent, the adoption rules of a prepared
// stage, the stored replay, and Run::start itself with its failures.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "vantrel/english/locale/ui_text.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "input_fixture.hpp"
#include "run_fixture.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/english/locale/translation.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/world/view.hpp"

namespace vantrel::play {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Holds an executable's bytes together with their parsed form. Members are initialised in
// declaration order, not in the order of the initialiser list, so `bytes` has to stay declared
// above `pe`: the parse reads the member, which must already hold the moved-in data. Swapping the
// two declarations would parse a vector that does not exist yet.
struct Image {
    testkit::Bytes bytes;
    PeImage pe;
    explicit Image(testkit::Bytes b) : bytes(std::move(b)), pe(*PeImage::parse(bytes)) {}
};

// Builds a fresh synthetic game on each call and changes just the marker, so two images from here
// differ only by what `dreamcast_marker` puts into the executable. The result is returned as a
// temporary and constructed directly in the caller's variable, which keeps the parsed image beside
// the bytes it was read from.
Image image_of(bool dreamcast) {
    testkit::SyntheticGame game = testkit::synthetic_game();
    game.exe.dreamcast_marker = dreamcast;
    return Image(game.exe_bytes());
}

// Loads the tables four times, from both images with the two switches off and on. The Dreamcast
// image with the switches off is the reference for the adjusted one; the two PC loads are compared
// with each other, since the switches must not matter there.
TEST(LoadStageData, DreamcastAdjustmentsOnlyOnADreamcastImageAndOnlyWithTheirSwitches) {
    const Image pc = image_of(false);
    const Image dc = image_of(true);
    // Both switches are written out in each set instead of relying on their defaults, so the test
    // still means the same when a default changes. `on` is copied from `off`, which leaves these
    // two as the sole difference.
    SwitchSet off;
    off.pc_start_times = false;
    off.pc_result_monitor = false;
    SwitchSet on = off;
    on.pc_start_times = true;
    on.pc_result_monitor = true;
    const auto base = load_stage_data(dc.pe, off);
    ASSERT_TRUE(base) << base.error().short_form();
    // The PC image keeps its tables with the switches on.
    const auto pc_on = load_stage_data(pc.pe, on);
    const auto pc_off = load_stage_data(pc.pe, off);
    ASSERT_TRUE(pc_on && pc_off);
    EXPECT_EQ(pc_on->rules, pc_off->rules);
    EXPECT_EQ(pc_on->result_camera.inset_half_width, pc_off->result_camera.inset_half_width);

    const auto adjusted = load_stage_data(dc.pe, on);
    ASSERT_TRUE(adjusted) << adjusted.error().short_form();
    // Goes through the 20 stages and 4 difficulties and expects the extra 50 seconds at difficulty
    // 0 alone. A reference of N seconds must therefore read N + 50 at difficulty 0 and still N at
    // difficulties 1 to 3. Both indices are printed, because the loop makes 80 comparisons on the
    // same line.
    for (std::uint64_t stage = 0; stage < 20; ++stage)
        for (std::uint64_t d = 0; d < 4; ++d)
            EXPECT_EQ(adjusted->rules.start_seconds.at(stage, d), base->rules.start_seconds.at(stage, d) + (d == 0 ? 50 : 0))
                << stage << " " << d;
    // These are exact float comparisons. They hold because the expected numbers are sums of powers
    // of two, such as 58.125 = 58 + 1/8 and 62.5 = 62 + 1/2, and so have no rounding of their own.
    // `table_a` is compared with the reference instead, as the switch has to leave it alone.
    const ResultCameraTables& c = adjusted->result_camera;
    EXPECT_EQ(c.inset_center_x, 90.0f);
    EXPECT_EQ(c.inset_center_y, 240.0f);
    EXPECT_EQ(c.inset_half_width, 58.125f);
    EXPECT_EQ(c.inset_half_height, 62.5f);
    EXPECT_EQ(c.aspect_factor, 1.0f);
    EXPECT_EQ(c.inset_fov_tenths, 623u);
    EXPECT_EQ(c.table_a, base->result_camera.table_a);
}

TEST(CabViewTangent, FloorOfSevenThirdsAndTheStretch) {
    // The expected tangents go through the same `half_fov_tangent` that the world code offers,
    // with a field of view of 450 tenths. The test thus pins down which ratio and which stretch
    // `cab_view_tangent` chooses, and not the tangent formula itself.
    const auto tangent_at = [](float ratio, float stretch) {
        world::Lens lens;
        lens.fov_tenths = 450;
        lens.x_stretch = stretch;
        return world::half_fov_tangent(lens, ratio);
    };
    struct Case {
        std::uint32_t w, h;
        bool wide, square;
        std::optional<float> tangent;
    };
    // The smallest ratio the wide view uses, about 2.333. The window's ratio is divided by 0.87
    // before it is compared: 1920x1200 gives 1.6 / 0.87 = 1.84 and is raised to the floor, while
    // 2560x1080 gives 2560 / 939.6 = 2.72 and is used as it is. The two meet at 0.87 * 7 / 3 =
    // 2.03.
    const float floor = 7.0f / 3.0f;
    const Case cases[] = {
        {640, 480, false, false, std::nullopt},
        {640, 480, true, false, tangent_at(floor, 1.0790828f)},
        {1920, 1200, true, false, tangent_at(floor, 1.0790828f)},
        {2030, 1000, true, false, tangent_at(floor, 1.0790828f)},  // just under 2.03:1
        {2560, 1080, true, false, tangent_at(2560.0f / (1080.0f * 0.87f), 1.0790828f)},
        {640, 480, true, true, tangent_at(floor, 1.0f)},
    };
    for (const Case& c : cases) {
        RunSetup setup;
        setup.output_size = {c.w, c.h};
        setup.settings.switches.wide_visibility = c.wide;
        setup.settings.switches.square_pixels = c.square;
        EXPECT_EQ(cab_view_tangent(setup), c.tangent) << c.w << "x" << c.h;
    }
    // These set-ups leave the switches at their defaults, and both results are dereferenced. The
    // comparison therefore also depends on wide visibility being on by default; with it off there
    // would be no tangent to read.
    RunSetup wide;
    wide.output_size = {2560, 1080};
    RunSetup narrow;
    EXPECT_GT(*cab_view_tangent(wide), *cab_view_tangent(narrow));
}

TEST(StageRange, StageTwentyAndDifficultyFourFailUnderTheStart) {
    // Stage 19 with difficulty 3 is the highest pair accepted. Each failing call goes one past the
    // limit in one argument and keeps the other at 0, so the message can only come from the
    // argument it names.
    EXPECT_TRUE(check_stage_range(19, 3));
    EXPECT_EQ(check_stage_range(20, 0).error().short_form(), "starting the stage: stage 20 out of range");
    EXPECT_EQ(check_stage_range(0, 4).error().short_form(), "starting the stage: difficulty 4 out of range");
}

TEST(FindStageReplay, GatesReplayFlagDifficultyAndVariant) {
    ReplayStore store = ReplayStore::load(std::nullopt);
    KeptReplay kept;
    kept.stage = 3;
    kept.kept = true;
    store.keep(1, kept);
    // A second replay at the same difficulty, differing in its stage number alone. The variant of
    // stage 3 is looked up as select stage 20, so with both replays stored a lookup that ignored
    // the variant flag would still find something, but under number 3.
    KeptReplay variant = kept;
    variant.stage = 20;
    store.keep(1, variant);
    struct Case {
        std::uint64_t stage, difficulty;
        bool variant, replay;
        PlaybackGates gates;
        ReplayPlayback::State state;
        std::uint64_t select;
    };
    using S = ReplayPlayback::State;
    // The rows that use these gates show the lookup, and the two rows with other gates show that
    // playback is refused before it. `{}` and `{0, 2}` both give Off with select stage 0, although
    // a replay for that very stage and difficulty is stored.
    const PlaybackGates on = PlaybackGates::allowed();
    const Case cases[] = {
        {3, 1, false, true, on, S::Loaded, 3},
        {3, 1, true, true, on, S::Loaded, 20},
        {3, 1, false, false, on, S::Recording, 3},  // not asked for
        {3, 2, false, true, on, S::Recording, 3},   // kept at another difficulty
        {4, 1, false, true, on, S::Recording, 4},   // nothing kept for the stage
        {3, 1, false, true, {}, S::Off, 0},
        {3, 1, false, true, {0, 2}, S::Off, 0},
    };
    for (const Case& c : cases) {
        RunSetup setup;
        setup.stage = c.stage;
        setup.difficulty = c.difficulty;
        setup.variant = c.variant;
        setup.replay = c.replay;
        setup.playback = c.gates;
        const ReplayPlayback p = find_stage_replay(setup, store);
        EXPECT_EQ(p.state, c.state) << c.stage << " " << c.difficulty << " " << c.variant;
        EXPECT_EQ(p.select_stage, c.select);
        // Only a loaded playback carries a replay worth reading. Its own stage number must be the
        // selected one, so the variant row has to return the replay kept under 20 and not the one
        // kept under 3.
        if (p.state == S::Loaded) {
            EXPECT_EQ(p.replay.stage, c.select);
        }
    }
}

// A prepared stage is taken only when everything it was built for is the same.
TEST(SceneConfig, EveryFieldTakesPartInEquality) {
    // The base names a texture pack so that both ways of changing it can be tried: another path,
    // and no path at all. From an empty base the row that resets the pack would change nothing and
    // its inequality would fail.
    RunSetup base;
    base.settings.texture_pack = "packs/one";
    const SceneConfig reference = scene_config("SYNTH_A.COM", base);
    EXPECT_EQ(reference, scene_config("SYNTH_A.COM", base));
    using Change = void (*)(RunSetup&);
    // Each entry is a lambda without captures, which converts to a plain function pointer. It is
    // applied to a new copy of the base, so exactly one thing differs from the reference. A field
    // added to the configuration needs a row here, or leaving it out of the comparison goes
    // unnoticed.
    const Change changes[] = {
        [](RunSetup& s) { s.output_size = {2560, 1080}; },                  // cab tangent
        [](RunSetup& s) { s.settings.switches.master_volume = 50; },        // levels
        [](RunSetup& s) { s.settings.switches.fog = false; },               // levels
        [](RunSetup& s) { s.settings.switches.max_lod = false; },           // scene switches
        [](RunSetup& s) { s.settings.switches.distance_fade = false; },     // scene switches
        [](RunSetup& s) { s.settings.draw_distance = DrawDistance::Max; },  // draw distance
        [](RunSetup& s) { s.stage = 1; },
        [](RunSetup& s) { s.settings.texture_pack = "packs/two"; },
        [](RunSetup& s) { s.settings.texture_pack.reset(); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        RunSetup changed = base;
        changes[i](changed);
        EXPECT_NE(scene_config("SYNTH_A.COM", changed), reference) << i;
    }
    EXPECT_NE(scene_config("SYNTH_B.COM", base), reference);
    // Paths compare by their components.
    RunSetup slashes = base;
    slashes.settings.texture_pack = "packs//one";
    EXPECT_EQ(scene_config("SYNTH_A.COM", slashes), reference);
}

TEST(RebuildUiText, MarginOnlyWithWideMenusAndNoRasterWithoutParts) {
    struct Case {
        std::uint32_t w, h;
        bool wide;
        UiScaling scaling;
        std::size_t scale, margin;
        std::optional<std::uint32_t> fixed = std::nullopt;
    };
    // The canvas is 480 lines times the multiple, and the margin is what its width has beyond 640
    // times the multiple. At 1920x1080 the smooth multiple 3 gives 2560 - 1920 = 640 and the
    // integer multiple 2 gives 1920 - 1280 = 640. The last row fixes the multiple at 4: 11520 *
    // 1920 / 2160 = 10240 is cut to 8192, and 8192 - 2560 leaves 5632.
    const Case cases[] = {
        {1920, 1080, false, UiScaling::Smooth, 3, 0},
        {1920, 1080, true, UiScaling::Smooth, 3, 640},   // 1920 × 1440 / 1080 = 2560
        {1920, 1080, true, UiScaling::Integer, 2, 640},  // 1920 / (1080 / 960) = 1920, k = 2
        {640, 480, true, UiScaling::Smooth, 1, 0},
        {11520, 2160, true, UiScaling::Smooth, 4, 5632, 4},  // asks 10240, kept at 8192
    };
    testkit::TempDir dir;
    const GameDirs dirs = game_dirs_at(dir.path());
    // Needs a name of its own because `cg` refers to this memory through the whole loop. Parsing a
    // temporary instead would leave each bank to be loaded from freed bytes.
    const testkit::Bytes cg_rom = testkit::synthetic_game().data_files().at("cg.rom");
    const auto cg = CgArt::parse(cg_rom);  // a view of the bytes
    for (const Case& c : cases) {
        Settings settings;
        settings.ui_scaling = c.scaling;
        settings.ui_scale.fixed = c.fixed;
        // A new bank and layer for each row, so the change reported by the first call is measured
        // from the initial state and not from the window of the row before.
        sprites::SpriteBank bank = sprites::SpriteBank::load(*cg, {});
        sprites::SpriteLayer layer;
        CaptureStderr();
        const auto changed = app::rebuild_ui_text(settings, dirs, bank, layer, {c.w, c.h, c.wide, true}, std::nullopt);
        const std::string warned = GetCapturedStderr();
        ASSERT_TRUE(changed) << changed.error().short_form();
        // A margin of 5632 occurs in the capped row alone, so it also marks the row that must
        // warn. The other rows have to stay silent.
        EXPECT_EQ(warned, c.margin == 5632 ? "warning: wide menus would make the canvas 10240 pixels wide; it is kept at 8192\n" : "");
        EXPECT_EQ(layer.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_EQ(layer.wide, c.margin) << c.w << "x" << c.h;
        // Any row that leaves multiple 1 or gets a margin must report a change. The 640x480 row
        // ends with the values 1 and 0, and there either answer is accepted.
        EXPECT_TRUE(*changed || (c.scale == 1 && c.margin == 0));
        // The same window again changes nothing, and without text parts nothing is rasterised.
        CaptureStderr();
        // The second call has the same arguments as the first, so it has to find the layer already
        // fitting. That includes the capped row: its warning must not be written again for a
        // window that has not changed.
        EXPECT_FALSE(*app::rebuild_ui_text(settings, dirs, bank, layer, {c.w, c.h, c.wide, true}, std::nullopt));
        EXPECT_EQ(GetCapturedStderr(), "");
    }
}

using test::Game;
using test::quick_scene;
using test::setup_for;

using test::count;

TEST(RunStart, HeadlessRunOfTheSyntheticStage) {
    const Game g;
    // Takes the variable out of the environment for the length of the test. If it were set on the
    // machine running the tests, the run would get a silent sound front and the check for no sound
    // below would fail.
    const testkit::ScopedEnv no_log("VANTREL_SOUND_LOG", std::nullopt);
    SaveImage save{};
    // The speedometer byte 7 is outside the styles the HUD knows and has to become gauge kind 1,
    // while the second option's 1 is taken as it is. Both are checked on the HUD's sprites further
    // down.
    save[kSaveSpeedometer] = 7;
    save[kSaveSecondOption] = 1;
    CaptureStderr();
    // Started without the quick scene that most tests here pass, so the route file is really
    // loaded. That is why the log is expected to hold one "loaded in" line and the run to hold a
    // scene.
    auto run = Run::start(g.resources(save), setup_for());
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(run) << run.error().error.short_form() << "\n" << err;
    const play::Run& r = **run;
    EXPECT_EQ(count(err, "stage 0 difficulty 0 from station 0 (合成一条)\n"), 1u) << err;
    EXPECT_EQ(count(err, "SYNTH_A.COM: loaded in "), 1u) << err;
    EXPECT_EQ(count(err, "replay: playing back"), 0u);
    ASSERT_TRUE(r.scene);
    EXPECT_EQ(r.scene->prepared_pages, nullptr);
    EXPECT_EQ(r.scene_index, 1u);
    EXPECT_EQ(r.drive->com_index, 1u);
    EXPECT_FALSE(r.scene_ahead);
    // No device, no rumble, no sound log: no sound at all.
    EXPECT_FALSE(r.resources->sound);
    EXPECT_FALSE(r.subtitles);
    EXPECT_EQ(r.hud->sprites.gauge_kind, 1);
    EXPECT_EQ(r.hud->sprites.panel_mode, 1);
    EXPECT_EQ(r.playback.state, ReplayPlayback::State::Recording);
    EXPECT_EQ(r.compositor->width(), 640u);
    EXPECT_EQ(r.compositor->height(), 480u);
    EXPECT_EQ(r.cab_tangent, cab_view_tangent(setup_for()));
    EXPECT_EQ(r.stage_rule_value, r.stage_data->rules.limit_allowance_kmh.at(0, 0));
}

TEST(RunStart, HudOptionBytesAndTheCaptionPlace) {
    const Game g;
    struct Case {
        std::optional<std::uint8_t> override_style;
        std::uint8_t style, second;
        std::uint8_t gauge, panel;
    };
    // Each row gives the override, the two save bytes, and the expected gauge and panel. Style 9
    // falls back to gauge 1 and second option 5 becomes panel 2. In the last row an override of 3
    // gives gauge 1 even though the saved style 2 would be valid: a bad override does not hand the
    // choice back to the save.
    const Case cases[] = {{std::nullopt, 0, 0, 0, 0}, {std::nullopt, 2, 1, 2, 1}, {std::nullopt, 9, 5, 1, 2},
                          {std::uint8_t{2}, 0, 2, 2, 2}, {std::uint8_t{3}, 2, 0, 1, 0}};
    for (const Case& c : cases) {
        SaveImage save{};
        save[kSaveSpeedometer] = c.style;
        save[kSaveSecondOption] = c.second;
        RunSetup setup = setup_for();
        setup.speedometer = c.override_style;
        CaptureStderr();
        auto run = Run::start(g.resources(save), setup, quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        EXPECT_EQ((*run)->hud->sprites.gauge_kind, c.gauge);
        EXPECT_EQ((*run)->hud->sprites.panel_mode, c.panel);
    }
    for (const bool pc_caption : {false, true}) {
        RunSetup setup = setup_for();
        setup.settings.switches.pc_station_caption = pc_caption;
        CaptureStderr();
        auto run = Run::start(g.resources(), setup, quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run);
        // The expected place comes from a HUD made from the same executable for stage 0 and
        // difficulty 0, so the test holds no coordinates of the synthetic game. The switch changes
        // the place to (80, 112) only when the game's own x is negative; otherwise both rounds
        // expect the same point.
        const auto made = hud::Hud::make(PeImage::parse(g.game.exe_bytes()).value(), 0, 0);
        const auto expected = pc_caption && made->captions.caption_pos.x < 0 ? captions::CaptionPoint{80, 112}
                                                                             : made->captions.caption_pos;
        EXPECT_EQ((*run)->hud->captions.caption_pos.x, expected.x);
        EXPECT_EQ((*run)->hud->captions.caption_pos.y, expected.y);
    }
}

TEST(RunStart, SoundLogGivesASilentFrontForTheStageCues) {
    const Game g;
    const testkit::ScopedEnv log("VANTREL_SOUND_LOG", path_text(g.dir / "sound.log"));
    CaptureStderr();
    auto run = Run::start(g.resources(), setup_for());
    GetCapturedStderr();
    ASSERT_TRUE(run) << run.error().error.short_form();
    // The log is the only reason for a front in this run. It must have a stage part, through which
    // the cues go, but no output, because nothing may be played on a device.
    ASSERT_TRUE((*run)->resources->sound);
    EXPECT_NE((*run)->resources->sound->stage(), nullptr);
    EXPECT_EQ((*run)->resources->sound->output(), nullptr);
}

// The end of a run hands the layer back bare, and a front without an output device only
// when a sound log is kept.
TEST(RunStart, FinishHandsBackTheResourcesWithTheLayerHidden) {
    const Game g;
    for (const bool logged : {false, true}) {
        const testkit::ScopedEnv log("VANTREL_SOUND_LOG", logged ? std::optional<std::string>(path_text(g.dir / "s.log"))
                                                                  : std::nullopt);
        CaptureStderr();
        auto run = Run::start(g.resources(), setup_for(), quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        sprites::SpriteLayer& layer = (*run)->resources->layer;
        // Leaves a mark in each part of the layer that the end has to clear: a slot with `keep`
        // set, an anchor and a fan. A clear that respected `keep` would leave slot 5 behind and
        // fail the slot check below.
        layer.slots[5] = sprites::Slot{10, 20, 3, {}, 1, 0, true};
        layer.anchors[5] = 2;
        layer.push_fan(std::array<std::array<std::int32_t, 2>, 3>{}, 0xFF00FF00u);
        (*run)->rumble_pulse.hold = 4;
        ASSERT_EQ((*run)->resources->sound.has_value(), logged);

        // The run is moved into `finish`, so `layer` and `run` must not be used after this line.
        // All later checks read the resources that came back.
        RunResources back = Run::finish(std::move(*run));
        EXPECT_EQ(back.sound.has_value(), logged);
        if (logged) {
            // The front survives the run when a log is kept, but its stage part belongs to the
            // finished stage and must be gone, ready for another start.
            EXPECT_EQ(back.sound->stage(), nullptr);
        }
        // The fatal form of the check stops at the first slot that differs; the ordinary form
        // would report the same mistake once for each slot of the layer.
        for (const sprites::Slot& slot : back.layer.slots) ASSERT_EQ(slot, sprites::Slot{});
        for (const sprites::Anchor a : back.layer.anchors) ASSERT_EQ(a, 0);
        EXPECT_TRUE(back.layer.fans.empty());
        EXPECT_TRUE(back.layer.widgets.empty());
    }
}

TEST(RunStart, ARumblingPadWithVibrationOnGetsASilentFrontForTheCues) {
    const Game g;
    const testkit::ScopedEnv no_log("VANTREL_SOUND_LOG", std::nullopt);
    for (const std::uint8_t vibration : {0, 1}) {
        platform::ScriptedPads* pads = nullptr;
        SaveImage save{};
        save[kSaveVibration] = vibration;
        RunResources res = g.resources(save, input::test::scripted_opener(pads, {input::test::standard_pad(1, true)}));
        // Checked in both rounds, so the pad is the same with vibration off and on. The variable
        // for the sound log is unset as well, which leaves the save's vibration byte as the one
        // thing that decides whether a front is made.
        ASSERT_TRUE(res.input.can_rumble());
        CaptureStderr();
        auto run = Run::start(std::move(res), setup_for(), quick_scene());
        GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        EXPECT_EQ((*run)->resources->sound.has_value(), vibration != 0);
        if (vibration) {
            EXPECT_NE((*run)->resources->sound->stage(), nullptr);
        }
    }
}

TEST(RebuildUiText, PreparedTextOfTheMultipleIsInstalledOtherwiseTheTextIsRasterised) {
    const Game g;
    testkit::TempDir no_catalogues;
    Settings settings;
    settings.lang = "en";
    settings.locale_dir = no_catalogues.path();
    struct Case {
        std::uint32_t height;
        std::optional<std::uint64_t> prepared;
        std::string line;
    };
    // The multiple is the height divided by 480. At 960 it is 2 and the prepared text fits; at
    // 1440 it is 3, so the text prepared for 2 is passed over and the text is drawn anew. At 480
    // it is 1, the multiple given to the bank before the call, and nothing is done or written.
    const Case cases[] = {
        {960, 2, "ui: text for canvas multiple 2 built during the GPU set-up\n"},
        {1440, 2, "ui: text rasterised for canvas multiple 3 in "},
        {1440, std::nullopt, "ui: text rasterised for canvas multiple 3 in "},
        {480, std::nullopt, ""},  // the parts already fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        RunResources res = g.resources();
        res.bank.set_translation(sprites::BankTranslation{text::TranslationTable{}, 1});
        std::optional<app::PreparedText> prepared;
        if (c.prepared) prepared = app::PreparedText{*c.prepared, text::TranslationTable{}};
        CaptureStderr();
        const auto changed =
            app::rebuild_ui_text(settings, g.dirs, res.bank, res.layer, {640, c.height, false, false}, prepared);
        const std::string err = GetCapturedStderr();
        ASSERT_TRUE(changed) << changed.error().short_form();
        // Only the beginning is compared, because the rasterising line ends in a measured time
        // that differs from run to run. For the row with an empty line this check passes whatever
        // was written, so the next one makes sure that nothing was.
        EXPECT_EQ(err.substr(0, c.line.size()), c.line);
        EXPECT_EQ(err.empty(), c.line.empty()) << err;
        if (c.line.ends_with(" in ")) {
            EXPECT_TRUE(std::regex_match(err.substr(c.line.size()), std::regex("[0-9]+\\.[0-9]{2}(s|ms|\u00b5s|ns)\n")))
                << err;
        }
        EXPECT_EQ(res.layer.scale, c.height / 480);
        EXPECT_EQ(*changed, c.height != 480);
    }
}

TEST(RunStart, JapaneseRunsWithoutEnglishPiecesAndWithTheSequenceLogOff) {
    const Game g;
    const testkit::ScopedEnv log("VANTREL_SOUND_LOG", path_text(g.dir / "sound.log"));
    // The same start in both languages with a sound log kept, so that the sequence history can be
    // read from the front. Japanese has to come out without subtitles and caption names and with
    // the history at 0; English has both, and the history at 1.
    for (const std::string lang : {"ja", "en"}) {
        SCOPED_TRACE(lang);
        RunResources res = g.resources();
        ASSERT_TRUE(locale::install_fonts(res.bank));
        RunSetup setup = setup_for();
        setup.settings.lang = lang;
        CaptureStderr();
        auto run = Run::start(std::move(res), setup, quick_scene());
        const std::string err = GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form() << "\n" << err;
        const bool english = lang != "ja";
        EXPECT_EQ((*run)->subtitles.has_value(), english);
        EXPECT_EQ((*run)->caption_names.has_value(), english);
        // The synthetic HUD has no caption stations, so even English makes no caption set.
        EXPECT_FALSE((*run)->hud->captions.captions.has_value());
        ASSERT_TRUE((*run)->resources->sound);
        EXPECT_EQ((*run)->resources->sound->system().keep_history(), english ? 1 : 0);
    }
}

TEST(RunStart, FailuresGiveTheResourcesBack) {
    const Game g;
    struct Case {
        RunSetup setup;
        std::string error;
    };
    RunSetup missing_script = setup_for();
    missing_script.inputs = g.dir / "missing.txt";
    const Case cases[] = {
        {setup_for(20, 0), "starting the stage: stage 20 out of range"},
        {setup_for(0, 4), "starting the stage: difficulty 4 out of range"},
        {missing_script, path_text(g.dir / "missing.txt") + ": No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        SaveImage save{};
        // The value itself has no meaning here. It marks this save image, so that finding it again
        // in the error's resources shows that the caller gets its own save back and not a fresh
        // one.
        save[100] = 0x5A;  // something gained since the start
        CaptureStderr();
        auto run = Run::start(g.resources(save), c.setup);
        const std::string err = GetCapturedStderr();
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().error.short_form(), c.error);
        ASSERT_NE(run.error().resources, nullptr);
        EXPECT_EQ(run.error().resources->save.image[100], 0x5A);
        EXPECT_EQ(run.error().resources->dirs.data, g.dirs.data);
    }
    // A route file gone: the engine's error under the start's context.
    std::filesystem::remove(g.dirs.data / "SYNTH_A.COM");
    // This case comes after the table because it has removed a file from the game directory that
    // the earlier starts share. Only the outermost message is compared, as the text below it
    // depends on the engine and the system.
    CaptureStderr();
    auto run = Run::start(g.resources(), setup_for());
    GetCapturedStderr();
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().error.messages().front(), "starting the stage");
}

TEST(RunStart, StoredReplayIsAnnouncedWithItsSelectStage) {
    const Game g;
    for (const bool variant : {false, true}) {
        // The resources are built anew for each round, so the replay store holds just the one
        // replay. With the variant flag, stage 0 is looked up as select stage 20, and that number,
        // not the stage's, must appear in the line.
        RunResources res = g.resources();
        KeptReplay kept;
        kept.stage = variant ? 20 : 0;
        kept.kept = true;
        res.save.replays.keep(0, kept);
        RunSetup setup = setup_for();
        setup.replay = true;
        setup.variant = variant;
        CaptureStderr();
        auto run = Run::start(std::move(res), setup);
        const std::string err = GetCapturedStderr();
        ASSERT_TRUE(run) << run.error().error.short_form();
        EXPECT_EQ(count(err, fmt::format("replay: playing back select stage {}\n", variant ? 20 : 0)), 1u) << err;
        EXPECT_EQ((*run)->playback.state, ReplayPlayback::State::Loaded);
    }
}

}  // namespace
}  // namespace vantrel::play
