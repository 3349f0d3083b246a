// The attract opening on the playable synthetic game, headless: its tables, its set-up, its
// scenes tick by tick, its world views and the stop view's, the attract demo drive's start and
// the stage intro's.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_fixture.hpp"
#include "vantrel/play/opening.hpp"
#include "vantrel/play/stage_intro_setup.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/synth_opening.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::play::opening_cases {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using test::Game;
using test::quick_scene;
using test::setup_for;

// Builds the executable's bytes, parses them and reads the tables. The buffer is static, so it
// outlives the call whatever the image or the tables may still refer to; each call overwrites the
// one before. A parse failure comes back through the same result as a failed table read, so
// callers test one value.
std::expected<OpeningTables, FormatError> tables_of(const testkit::SynthExe& exe) {
    static testkit::Bytes bytes;
    bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    if (!image) return std::unexpected(image.error());
    return read_opening_tables(*image);
}

// A car record with the fields these cases care about: values[0] becomes the car's offset and
// values[1] is the word the span is read from when the record stands second in the list. The rest
// keeps its defaults.
CarRecord car(std::int32_t id, float offset, float span = 0) {
    CarRecord c;
    c.id = id;
    c.values = {offset, span};
    return c;
}

// These are the synthetic executable's default values, and later cases lean on them: the title
// cards expect art from 1100 up, and the boxed view places its second car with the offset 2.5 and
// the span 7.5.
TEST(OpeningTables, CardsCarsAndSpanOfTheSyntheticExecutable) {
    const testkit::SynthExe exe;
    const auto t = tables_of(exe);
    ASSERT_TRUE(t) << t.error().message();
    for (std::size_t i = 0; i < kOpeningCards; ++i) EXPECT_EQ(t->cards[i], 1100 + i) << i;
    EXPECT_EQ(t->cars, (std::vector<OpeningCar>{{901, 0.0f}, {902, 2.5f}, {903, 5.0f}}));
    EXPECT_EQ(t->car_span, 7.5f);
}

// The list ends at the first record of model 0 and at eight cars, whichever comes first. The
// number of cars has no effect on where the span is read.
TEST(OpeningTables, CarListEdgesAndTheLowHalfOfAFrameWord) {
    struct Case {
        const char* name;
        std::vector<CarRecord> list;
        std::size_t cars;
    };
    // Models 700 to 708, one more than the reader takes, so the last one must be dropped.
    std::vector<CarRecord> nine;
    for (std::int32_t k = 0; k < 9; ++k) nine.push_back(car(700 + k, 0.5f * static_cast<float>(k)));
    const Case cases[] = {
        {"first model 0", {car(0, 1.0f, 9.0f), car(5, 2.0f, 3.0f)}, 0},
        {"one car", {car(7, 1.0f)}, 1},
        {"nine cars", nine, 8},
    };
    // The expected span is the second record's values[1] if there is one: 3 for the list whose
    // first model is 0, although that list yields no cars. With one record, 1 % 1 picks record 0
    // and the factor 0 turns the expectation into 0.
    for (const Case& c : cases) {
        testkit::SynthExe exe;
        exe.traffic_models[testkit::kOpeningCarModel].list_a = c.list;
        // A card is the low 16 bits of its frame word, so 0x1FFFF must read as 0xFFFF with the bit
        // above dropped.
        exe.opening.frames[3] = 0x1FFFF;
        const auto t = tables_of(exe);
        ASSERT_TRUE(t) << c.name << ": " << t.error().message();
        EXPECT_EQ(t->cars.size(), c.cars) << c.name;
        EXPECT_EQ(t->cards[3], 0xFFFF) << c.name;
        // The span is the second record's word at +24, whatever it holds.
        EXPECT_EQ(t->car_span, c.list[1 % c.list.size()].values[1] * (c.list.size() > 1 ? 1.0f : 0.0f)) << c.name;
    }

    // Eight cars that end the image: the ninth record is never read.
    testkit::SynthExe exe;
    const std::uint32_t end = testkit::kSynthDataEnd;
    // The table starts exactly eight records before the end of the data, so a reader that looked
    // for a terminator after the eighth car would run out of the image and fail. The models are
    // 800 to 807, and the word poked below points the reader at them.
    const std::uint32_t base = end - 8 * kOpeningCarRecord;
    for (std::uint32_t k = 0; k < 8; ++k) exe.poke_u32(base + kOpeningCarRecord * k, 800 + k);
    exe.poke_u32(0x4573DC, base);
    const auto t = tables_of(exe);
    ASSERT_TRUE(t) << t.error().message();
    ASSERT_EQ(t->cars.size(), 8u);
    EXPECT_EQ(t->cars[7].model, 807u);
}

// A read that leaves the image must come back as an error carrying the name of the table being
// read, not as short or zeroed tables.
TEST(OpeningTables, ReadsOutsideTheImageNameTheirTable) {
    struct Case {
        const char* name;
        std::function<testkit::Bytes()> image;
        std::string what;
    };
    const Case cases[] = {
        {"frames cut short",
         [] {
             // The section is 0x200 bytes long and ends 40 bytes into the frames, which is room
             // for ten 32-bit words. The cards go up to index 14 at least, so the read starts well
             // and then runs off the end.
             return testkit::SynthPe().section(".rdata", opening_va::frames + 40 - 0x200, testkit::Bytes(0x200, 0)).build().bytes;
         },
         "opening frames"},
        {"car table outside",
         [] {
             testkit::SynthExe exe;
             // The pointer itself can be read here; what it points to lies outside the image.
             exe.poke_u32(opening_va::car_table, 0x20000000);
             return exe.bytes();
         },
         "opening cars"},
        {"span past the image",
         [] {
             testkit::SynthExe exe;
             exe.traffic_models[testkit::kOpeningCarModel].list_a = {car(0, 0)};
             // The table has 28 bytes left and its first model is 0, so the car list is empty and
             // reads without trouble. The span's word lies at +24 of the second record, beyond
             // those 28 bytes, so even an empty list has to fail.
             exe.poke_u32(opening_va::car_table, testkit::kSynthDataEnd - 28);
             exe.poke_u32(testkit::kSynthDataEnd - 28, 0);
             return exe.bytes();
         },
         "opening cars"},
    };
    for (const Case& c : cases) {
        const testkit::Bytes bytes = c.image();
        auto image = PeImage::parse(bytes);
        ASSERT_TRUE(image) << c.name;
        const auto t = read_opening_tables(*image);
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error().what(), c.what) << c.name << ": " << t.error().message();
    }
    // The demo drive's caption places: the second block of a pair cut off.
    const testkit::Bytes bytes = testkit::SynthPe().section(".rdata", 0x457994 - 0x200, testkit::Bytes(0x200, 0)).build().bytes;
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image);
    // Half a pair is no result: the first block can be read, but the call must still fail under
    // the overlay's name.
    const auto place = read_demo_overlay(*image, opening_va::first_overlay);
    ASSERT_FALSE(place);
    EXPECT_EQ(place.error().what(), "demo overlay");
}

// A run of the playable game, its output swallowed.
std::unique_ptr<Run> start(const Game& g, RunSetup setup) {
    // The captured output is shown if the start fails, and dropped otherwise. GoogleTest allows
    // one stderr capture at a time, so callers must not hold one of their own while calling this.
    // A failure is recorded here and answered with null, which the caller's ASSERT_TRUE then stops
    // on.
    CaptureStderr();
    auto run = Run::start(g.resources(), std::move(setup), quick_scene());
    const std::string err = GetCapturedStderr();
    if (!run) {
        ADD_FAILURE() << run.error().error.short_form() << "\n" << err;
        return nullptr;
    }
    return std::move(*run);
}

TEST(LoadOpeningTables, InstallsTheOpeningAndSetsTheLayerUp) {
    const Game g;
    // Run once with the scene's train list as the start left it and once with set 1 entered
    // beforehand. Both must end with the same list.
    for (const bool tr1_loaded : {false, true}) {
        auto run = start(g, setup_for(1));
        ASSERT_TRUE(run);
        play::Run& r = *run;
        if (tr1_loaded) r.scene->trains = {1};
        // The layer is made dirty first, with a slot in use and a fan pushed, so the checks below
        // prove a reset and not just a layer that was empty all along.
        r.resources->layer.slots[100] = sprites::Slot{5, 5, 3, {}, 1, 0, true};
        r.resources->layer.push_fan(std::array<std::array<std::int32_t, 2>, 3>{{{0, 0}, {1, 0}, {0, 1}}}, 0xFF000000);
        CaptureStderr();
        const auto loaded = load_opening_tables(r);
        GetCapturedStderr();
        ASSERT_TRUE(loaded) << loaded.error().short_form();
        // TR 1 is not loaded twice.
        EXPECT_EQ(r.scene->trains, (std::vector<std::uint64_t>{1, 8}));
        ASSERT_TRUE(r.opening);
        const OpeningState& s = *r.opening;
        EXPECT_EQ(s.cars.size(), 3u);
        EXPECT_EQ(s.car_span, 7.5f);
        EXPECT_EQ(s.cards[14], 1114);
        EXPECT_EQ(s.scene, 0u);
        EXPECT_EQ(s.scene_tick, 0);
        EXPECT_EQ(s.train_speed, 10.0f);
        EXPECT_FALSE(s.letterbox || s.skipped);
        const sprites::SpriteLayer& layer = r.resources->layer;
        // Slot 38 is the exception because the set-up has already placed it.
        for (std::size_t n = 0; n < sprites::layer_slots; ++n)
            if (n != 38) {
                EXPECT_EQ(layer.slots[n], sprites::Slot{}) << n;
            }
        // The slot has its position and palette but art -1, so it shows nothing yet. Scene 1 later
        // gives it art 291.
        EXPECT_EQ(layer.slots[38], (sprites::Slot{368, 340, -1, {}, 4, 3, true}));
        EXPECT_TRUE(layer.widgets.empty());
        // Palette 20 is filled with one colour throughout. The title cards switch to it for the
        // single tick of a white flash.
        EXPECT_EQ(layer.palettes[20].set, 1u);
        for (const std::uint32_t c : layer.palettes[20].colours) ASSERT_EQ(c, 0x00FFFFFFu);
        EXPECT_EQ(r.world_view, world_view::still);
        // The run-up's station lies on route B: its scene loads ahead.
        ASSERT_TRUE(r.scene_ahead);
        EXPECT_EQ(r.scene_ahead->route_index, 2u);
    }
}

// The failure comes after set 1 has gone in. That set stays in the scene's list, but no opening is
// installed, so a caller can tell from the empty opening that the set-up did not finish.
TEST(LoadOpeningTables, AMissingTrSetFailsWithWhatWasLoadedBeforeIt) {
    testkit::SyntheticGame game = testkit::playable_game();
    game.extra_data.erase("texTR9.rom");
    const Game g(std::move(game));
    auto run = start(g, setup_for(1));
    ASSERT_TRUE(run);
    CaptureStderr();
    const auto loaded = load_opening_tables(*run);
    GetCapturedStderr();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().short_form().find("texTR9.rom"), std::string::npos) << loaded.error().short_form();
    EXPECT_EQ(run->scene->trains, (std::vector<std::uint64_t>{1}));
    EXPECT_FALSE(run->opening);
}

// What the opening shows on one tick.
struct Seen {
    // The scene number is also the one from before the tick, while the fields after scene_tick are
    // read once the tick is done. An entry for a scene's last tick therefore already shows what
    // that tick set up for the next scene.
    std::uint64_t scene;
    std::int32_t scene_tick;  // before the tick
    sprites::Slot slot16, slot38, slot117;
    std::size_t fans;
    bool letterbox;
    float train_speed, run_speed;
    std::array<float, 2> shift;
    std::uint8_t world_view;
};

// A game with the opening installed on a run of it. The game is declared before the run, so the
// run is destroyed first. If the start or the set-up fails, the run is left null and the failure
// recorded, so each test checks it before use.
struct Opening {
    Game g;
    std::unique_ptr<play::Run> run;
    explicit Opening(std::uint64_t stage = 1) {
        run = start(g, setup_for(stage));
        if (!run) return;
        CaptureStderr();
        const auto loaded = load_opening_tables(*run);
        GetCapturedStderr();
        if (!loaded) {
            ADD_FAILURE() << loaded.error().short_form();
            run.reset();
        }
    }
    // Ticks until the run is over or a tick fails; what each tick showed.
    std::vector<Seen> play(std::optional<Error>* failure = nullptr, int limit = 1000) {
        // Needs an installed opening, since the scene and its tick are read before every step. The
        // limit bounds the loop should the run never end.
        std::vector<Seen> out;
        play::Run& r = *run;
        CaptureStderr();
        for (int i = 0; i < limit && !r.run_over; ++i) {
            const std::uint64_t scene = r.opening->scene;
            const std::int32_t tick = r.opening->scene_tick;
            const auto ticked = r.tick();
            // A failed tick adds no entry and may have removed the opening, so this check has to
            // come before the opening is read again below. It leaves by break, not by return, so
            // that the stderr capture is still closed.
            if (!ticked) {
                if (failure) *failure = ticked.error();
                break;
            }
            const sprites::SpriteLayer& l = r.resources->layer;
            const OpeningState& s = *r.opening;
            out.push_back({scene, tick, l.slots[16], l.slots[38], l.slots[117], l.fans.size(), s.letterbox,
                           s.train_speed, s.run_speed, s.camera_shift, r.world_view});
        }
        GetCapturedStderr();
        return out;
    }
};

TEST(OpeningTick, ASkipOnTheFirstTickStepsNoScene) {
    Opening o;
    ASSERT_TRUE(o.run);
    // Confirm is pressed before the first tick. The tick itself still counts, so play_tick becomes
    // 1, but the skip is taken before the scene runs: its tick stays at 0 and slot 16 gets no
    // picture.
    o.run->buttons.confirm = 1;
    CaptureStderr();
    ASSERT_TRUE(o.run->tick());
    GetCapturedStderr();
    EXPECT_TRUE(o.run->run_over);
    ASSERT_TRUE(o.run->opening);
    EXPECT_TRUE(o.run->opening->skipped);
    EXPECT_EQ(o.run->opening->scene_tick, 0);
    EXPECT_EQ(o.run->play_tick, 1u);
    EXPECT_EQ(o.run->resources->layer.slots[16], sprites::Slot{});
}

// The whole opening of stage 1, played once for the cases that read it.
struct Played {
    std::vector<Seen> seen;
    bool over = false;
    std::uint64_t play_tick = 0;
};
const Played& played() {
    // The static is filled on first use and shared by the tests that read it, so they must not
    // change it. If the run cannot start, the result is an empty list with over still false, which
    // those tests' first assertions catch.
    static const Played p = [] {
        Opening o;
        Played out;
        if (!o.run) return out;
        out.seen = o.play();
        out.over = o.run->run_over;
        out.play_tick = o.run->play_tick;
        return out;
    }();
    return p;
}

TEST(OpeningTick, TheMusicStartsDirectlyAndASkipReleasesIt) {
    const Game g;
    auto run = start(g, setup_for(1));
    ASSERT_TRUE(run);
    testkit::TempDir dir;
    const std::filesystem::path log = dir.path() / "sound.log";
    const testkit::Bytes exe = g.game.exe_bytes();
    {
        // The variable is set just while the sound is made, so the log's path has to be taken up
        // at that moment. The block ends before the opening is set up.
        const testkit::ScopedEnv env("VANTREL_SOUND_LOG", log.string());
        auto sound = sound::Sound::silent(*PeImage::parse(exe));
        ASSERT_TRUE(sound);
        // The sound must be in place before the tables are loaded, because the set-up is what
        // starts the music.
        run->resources->sound.emplace(std::move(*sound));
    }
    CaptureStderr();
    ASSERT_TRUE(load_opening_tables(*run));
    run->buttons.confirm = 1;
    ASSERT_TRUE(run->tick());
    GetCapturedStderr();
    // The sound is destroyed before the log is read, so nothing is still writing to the file at
    // that point.
    run->resources->sound.reset();
    const testkit::Bytes bytes = testkit::read_file(log);
    const std::string text(bytes.begin(), bytes.end());
    // Played at the set-up, released by the skip: both on the tick's line.
    EXPECT_NE(text.find(" P1a1 R1a1\n"), std::string::npos) << text;
    EXPECT_TRUE(run->opening->skipped);
}

TEST(OpeningTick, SevenScenesOfTheirLengthsThenTheRunIsOver) {
    const std::vector<Seen>& seen = played().seen;
    ASSERT_TRUE(played().over);
    // Each scene steps its ticks 0 to its length; the last one ends it.
    std::map<std::uint64_t, int> ticks;
    for (const Seen& s : seen) ++ticks[s.scene];
    // A scene of length n is seen n + 1 times because tick 0 counts too: scene 4 runs from tick 0
    // to tick 88, which makes 89 entries.
    for (std::uint64_t k = 0; k < 7; ++k) EXPECT_EQ(ticks[k], kOpeningSceneTicks[k] + 1) << k;
    // Each tick of the play counter left one entry, including the last, which ended the run.
    EXPECT_EQ(played().play_tick, seen.size());

    // Finds the entry by scene and by tick within the scene. It throws if there is none, because
    // it returns a reference and has nothing to refer to; the message then names the pair that was
    // asked for.
    const auto at = [&](std::uint64_t scene, std::int32_t tick) -> const Seen& {
        for (const Seen& s : seen)
            if (s.scene == scene && s.scene_tick == tick) return s;
        throw std::out_of_range(fmt::format("scene {} tick {}", scene, tick));
    };
    // Scene 0: the letterbox from tick 2, the train slowing on the other ticks.
    EXPECT_FALSE(at(0, 1).letterbox);
    EXPECT_EQ(at(0, 1).fans, 0u);
    EXPECT_TRUE(at(0, 2).letterbox);
    EXPECT_EQ(at(0, 2).fans, 2u);
    EXPECT_EQ(at(0, 2).slot16, (sprites::Slot{96, 56, 408, {}, 17, 3, true}));
    EXPECT_EQ(at(0, 2).train_speed, at(0, 1).train_speed);
    // The step is subtracted in double and the result rounded to float once. The comparison is
    // exact, so doing the sum in float could miss by the last bit.
    EXPECT_EQ(at(0, 3).train_speed, static_cast<float>(static_cast<double>(at(0, 2).train_speed) - 3.9999996e-2));
    // Scene 2 starts at 7 and loses 0.1953125 a tick after its first.
    EXPECT_EQ(at(2, 0).train_speed, 7.0f);
    // 0.1953125 is 25/128, so 6.8046875 has an exact float value and no rounding enters this
    // check.
    EXPECT_EQ(at(2, 1).train_speed, 7.0f - 0.1953125f);

    // The title cards of scenes 1, 3 and 6, with their white flashes.
    struct Card {
        std::uint64_t scene;
        std::int32_t tick;
        std::int16_t art;
        std::uint8_t pal;
    };
    // The rows sit on both sides of each change they test: at tick 19 of scene 1 the art is still
    // 1100, at tick 20 it is 1101 in the flash palette 20, and at tick 21 the same art is back in
    // palette 14. The rows of scene 6 change art with no flash.
    const Card cards[] = {{1, 0, 1100, 14},  {1, 19, 1100, 14}, {1, 20, 1101, 20}, {1, 21, 1101, 14},
                          {1, 26, 1102, 20}, {1, 31, 1102, 14}, {1, 32, 1103, 20}, {1, 40, 1104, 20},
                          {1, 55, 1104, 14}, {3, 0, 1105, 14},  {3, 26, 1107, 20}, {3, 41, 1109, 14},
                          {6, 0, 1110, 14},  {6, 2, 1112, 14},  {6, 3, 1113, 14},  {6, 23, 1113, 14},
                          {6, 24, 1114, 14}, {6, 31, 1114, 14}};
    for (const Card& c : cards) {
        const Seen& s = at(c.scene, c.tick);
        EXPECT_EQ(s.slot16, (sprites::Slot{80, 124, c.art, {}, c.pal, 3, true})) << c.scene << " " << c.tick;
    }
    EXPECT_EQ(at(1, 0).slot38.tbl, 291);
    EXPECT_FALSE(at(1, 0).letterbox);
    // The end of scene 1 sets the letterbox and the speed for scene 2.
    EXPECT_TRUE(at(1, 56).letterbox);
    EXPECT_EQ(at(1, 56).train_speed, 7.0f);

    // Scene 4: the cab world, the speed counter's art and the side bars.
    EXPECT_EQ(at(3, 56).world_view, world_view::cab);
    EXPECT_EQ(at(4, 0).slot117, (sprites::Slot{64, 112, 83, {}, 4, 3, true}));
    // The run speed climbs from this value to 0.51 at tick 88. The counter test below reads the
    // same values.
    EXPECT_EQ(at(4, 0).run_speed, 0.1852f);
    EXPECT_EQ(at(4, 10).fans, 2u);
    EXPECT_EQ(at(4, 88).run_speed, 0.51f);
    EXPECT_EQ(at(5, 0).world_view, world_view::still);

    // Scene 5: the keyframes, the slide from tick 41 and the bars below tick 90.
    EXPECT_EQ(at(5, 0).shift, (std::array<float, 2>{4.28f, -5.28f}));
    // The speed counter's slot belongs to scene 4 and must be empty again on the first tick of the
    // sweep.
    EXPECT_EQ(at(5, 0).slot117, sprites::Slot{});
    EXPECT_TRUE(at(5, 0).letterbox);
    EXPECT_EQ(at(5, 20).shift, (std::array<float, 2>{4.28f, -6.13f}));
    EXPECT_EQ(at(5, 40).shift, (std::array<float, 2>{-1.11f, -4.89f}));
    // The first step of the slide starts from the keyframe of tick 40 and takes 0.15 off both
    // parts. The expectation is written as the same float subtraction, so that it matches to the
    // bit.
    EXPECT_EQ(at(5, 41).shift, (std::array<float, 2>{-1.11f - 0.15f, -4.89f - 0.15f}));
    // The picture starts left of the screen and reaches x 404 at tick 89. That is 960 units in 48
    // ticks, or 20 a tick on average.
    EXPECT_EQ(at(5, 41).slot16, (sprites::Slot{-556, 140, 1091, {}, 14, 3, true}));
    EXPECT_EQ(at(5, 89).slot16.x, 404);
    EXPECT_EQ(at(5, 89).fans, 2u);
    // Tick 90 removes the bars and the letterbox together; tick 89 is the last with both fans.
    EXPECT_EQ(at(5, 90).fans, 0u);
    EXPECT_FALSE(at(5, 90).letterbox);
}

TEST(OpeningTick, TheRunUpCounterAgreesWithAnIndependentTranscription) {
    const std::vector<Seen>& seen = played().seen;
    std::vector<std::int32_t> counters;
    // The first tick is entered as a fixed 100 and not worked out from its run speed. The other 88
    // go through the function under test.
    for (const Seen& s : seen)
        if (s.scene == 4) counters.push_back(s.scene_tick == 0 ? 100 : opening_speed_counter(s.run_speed));
    ASSERT_EQ(counters.size(), 89u);
    int status = -1;
    // The script prints one number a line in tick order and needs an interpreter at this fixed
    // path. The status starts at -1, so a command that never reports one counts as failed.
    const std::string out = testkit::run_command(
        fmt::format("/usr/bin/python3 '{}/vantrel/tests/opening_counter_reference.py'", VANTREL_SOURCE_DIR), &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (std::size_t k = 0; k < counters.size(); ++k) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << k;
        EXPECT_EQ(line, std::to_string(counters[k])) << k;
    }
    EXPECT_EQ(counters[0], 100);
    // The counter reaches 275 at tick 84 and not before, then stays there to the end of the scene,
    // although the run speed is what it is computed from.
    EXPECT_LT(counters[83], 275);
    EXPECT_EQ(counters[84], 275);
    EXPECT_EQ(counters[88], 275);
    // Converting a NaN or an oversized float to an integer is undefined in C++, so the function
    // has to settle both itself: NaN counts as 0, and 1e30 stops at the largest 32-bit value.
    EXPECT_EQ(opening_speed_counter(std::nanf("")), 0);
    EXPECT_EQ(opening_speed_counter(1e30f), std::numeric_limits<std::int32_t>::max());
}

TEST(OpeningTick, WideCanvasBandsAndBarsReachOverTheMargins) {
    struct Case {
        std::size_t scale, wide;
        std::int32_t m;
    };
    // The expected margins are wide over twice the scale, rounded up: 214 / 4 = 53.5 gives 54, and
    // 1 / 6 gives 1. A scale of 0 counts as 1, so 11 / 2 = 5.5 gives 6.
    for (const Case c : {Case{1, 0, 0}, Case{2, 214, 54}, Case{0, 11, 6}, Case{3, 1, 1}}) {
        sprites::SpriteLayer layer;
        layer.scale = c.scale;
        layer.wide = c.wide;
        EXPECT_EQ(opening_margin(layer), c.m) << c.scale << " " << c.wide;
    }
    Opening o;
    ASSERT_TRUE(o.run);
    o.run->resources->layer.scale = 2;
    o.run->resources->layer.wide = 214;
    // The opening is put straight into the middle of scene 0 with its letterbox on, so a single
    // tick draws both bands.
    o.run->opening->scene_tick = 5;
    o.run->opening->letterbox = true;
    CaptureStderr();
    ASSERT_TRUE(o.run->tick());
    GetCapturedStderr();
    const std::vector<sprites::Fan>& fans = o.run->resources->layer.fans;
    ASSERT_EQ(fans.size(), 2u);
    // The top band begins 54 to the left of the picture, and the bottom band ends at 640 + 54 =
    // 694.
    EXPECT_EQ(fans[0].points[0], (std::array<std::int32_t, 2>{-54, 0}));
    EXPECT_EQ(fans[1].points[2], (std::array<std::int32_t, 2>{694, 480}));
    EXPECT_EQ(fans[0].argb, 0xFF000000u);
}

TEST(OpeningTick, AFailedJumpToTheRunUpStationEndsTheTick) {
    // Stage 0 reaches no station 24: its route B holds two stops.
    Opening o(0);
    ASSERT_TRUE(o.run);
    // One tick short of the end of scene 3. The first tick passes and is recorded; the second
    // tries the jump to the station and fails, which is why exactly one entry is expected.
    o.run->opening->scene = 3;
    o.run->opening->scene_tick = 55;
    std::optional<Error> failure;
    const std::vector<Seen> seen = o.play(&failure);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->short_form().find("stop"), std::string::npos) << failure->short_form();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.back().scene, 3u);
    // The failed jump takes the opening away without marking the run as over, so callers have to
    // look at the tick's error to notice it.
    EXPECT_FALSE(o.run->opening);
    EXPECT_FALSE(o.run->run_over);
}

// The models a special view adds, and how often the view started afresh.
struct Recorder final : WorldSink {
    struct Added {
        std::uint32_t id;
        world::Mat4 m;
    };
    std::vector<Added> added;
    int clears = 0;
    // Clearing forgets what was added but keeps the count. A test can so tell a view that began
    // afresh from one that added to what was already there.
    void clear() override {
        ++clears;
        added.clear();
    }
    void add(std::uint32_t id, const world::Mat4& m) override { added.push_back({id, m}); }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> out;
        for (const Added& a : added) out.push_back(a.id);
        return out;
    }
};

// The translation is in elements 12 to 14, and the rotation's columns start at 0, 4 and 8.
std::array<float, 3> where(const world::Mat4& m) { return {m[12], m[13], m[14]}; }
// True if the rotation part is exactly the identity. The comparison has no tolerance, so it suits
// models placed without any turning, not results of a sine or cosine.
bool upright(const world::Mat4& m) {
    return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[4] == 0 && m[5] == 1 && m[6] == 0 && m[8] == 0 && m[9] == 0 &&
           m[10] == 1;
}

// A run of stage 0 put by hand into the middle of a stop scene, without driving there. The drive's
// rules hold the record the stop view is drawn from.
struct StopView {
    Game g;
    std::unique_ptr<play::Run> run;
    StopView() {
        run = start(g, setup_for(0));
        if (!run) return;
        engine::RulesState& rules = run->drive->rules;
        rules.scene.running = true;
        rules.phase = 2;
        rules.sub_phase = 1;
        rules.scene.sample = 0;
        rules.scene.count = 10;
        engine::ObstacleSceneRecord rec;
        rec.body = {1.0f, 2.0f, 3.0f};
        rec.heading = 0.5f;
        rec.tilt = 0.25f;
        // Each piece gets its own numbers, so a swapped index or axis shows up: piece 3 stands at
        // 3, 13, 20 when loose and has the offset 1.5, 1, -3 when it rides on the body.
        for (std::size_t i = 0; i < 8; ++i) {
            const float k = static_cast<float>(i);
            rec.pieces[i].position = {k, 10.0f + k, 20.0f};
            rec.pieces[i].offset = {0.5f * k, 1.0f, -k};
        }
        // The two samples differ so that the train's place depends on the fraction: 2 at fraction
        // 0 and 4 at fraction 1.
        rec.sample = 4.0f;
        rec.prev_sample = 2.0f;
        rec.eye = {8.0f, 1.0f, 0.0f};
        rec.target = {0.0f, 0.0f, 4.0f};
        rules.scene_record = rec;
    }
    // Valid while the record is set. The bonus test resets it and must not call this afterwards.
    engine::ObstacleSceneRecord& record() { return *run->drive->rules.scene_record; }
};

TEST(OpeningDrawWorld, StopViewFiguresOnTheirOwnOrOnTheObstacle) {
    StopView v;
    ASSERT_TRUE(v.run);
    // The count of loose pieces may exceed the eight there are; 12 must draw just as 8 does.
    for (const std::uint64_t loose : {0u, 3u, 8u, 12u}) {
        v.record().loose = loose;
        for (const float f : {0.0f, 0.5f, 1.0f}) {
            Recorder world;
            effects::EffectLists fx;
            // Vertices left from an earlier view. The stop view has to empty the lists, not add to
            // them.
            fx.colour.resize(3);
            const auto view = opening_draw_world(*v.run->drive, nullptr, {}, world, fx, 4.0f / 3.0f, f);
            ASSERT_TRUE(view);
            EXPECT_EQ(world.clears, 1);
            EXPECT_TRUE(fx.empty());
            const auto ids = world.ids();
            ASSERT_EQ(ids.size(), 10u);  // no formation: the empty table has none
            EXPECT_EQ(ids[0], 31u);
            // The order of drawing is model 31, the loose pieces, the body 37, then the pieces
            // still attached. With three loose, pieces 0 to 2 are at 1 to 3, the body is at 4 and
            // pieces 3 to 7 are at 5 to 9.
            const std::size_t n = std::min<std::uint64_t>(loose, 8);
            EXPECT_EQ(ids[1 + n], 37u);
            const world::Mat4& body = world.added[1 + n].m;
            EXPECT_EQ(where(body), (std::array<float, 3>{1.0f, 2.0f, 3.0f}));
            // The heading turns the body about the vertical axis and the tilt is applied on top of
            // it, so the first column mixes both angles while the third shows the heading's sine
            // alone.
            EXPECT_FLOAT_EQ(body[8], std::sin(0.5f));
            EXPECT_FLOAT_EQ(body[0], std::cos(0.25f) * std::cos(0.5f));
            EXPECT_FLOAT_EQ(body[1], std::sin(0.25f));
            for (std::size_t i = 0; i < 8; ++i) {
                const std::size_t at = i < n ? 1 + i : 2 + i;
                ASSERT_EQ(ids[at], 36u);
                const world::Mat4& m = world.added[at].m;
                if (i < n) {
                    EXPECT_TRUE(upright(m)) << i;
                    EXPECT_EQ(where(m), (std::array<float, 3>{static_cast<float>(i), 10.0f + i, 20.0f})) << i;
                } else {
                    // An attached piece takes over the body's rotation unchanged. Its place is the
                    // body's position plus its offset turned by that rotation, of which the x part
                    // is worked out below.
                    EXPECT_EQ(std::vector<float>(m.begin(), m.begin() + 12),
                              std::vector<float>(body.begin(), body.begin() + 12))
                        << i;
                    const float ox = 0.5f * i, oy = 1.0f, oz = -static_cast<float>(i);
                    EXPECT_FLOAT_EQ(m[12], 1.0f + ox * body[0] + oy * body[4] + oz * body[8]) << i;
                }
            }
            const auto* cam = std::get_if<CameraView>(&*view);
            ASSERT_TRUE(cam);
            // No earlier record is set here, so there is nothing to slide from and the camera is
            // the same at each fraction.
            EXPECT_EQ(*cam, (CameraView{{8.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 4.0f}, 400, false})) << f;
        }
    }
}

TEST(OpeningDrawWorld, StopViewSlidesFromTheEarlierRecordWithTheFractionClamped) {
    StopView v;
    ASSERT_TRUE(v.run);
    v.record().loose = 1;
    // The earlier pose starts as a copy of the current one, so the fields not changed below are
    // equal at both ends and do not move.
    engine::ObstacleScenePose before = v.record().pose();
    before.body = {0.0f, 0.0f, 1.0f};
    before.heading = 0.0f;
    before.tilt = 0.0f;
    before.pieces[0].position = {2.0f, 2.0f, 2.0f};
    before.eye = {0.0f, 1.0f, 0.0f};
    v.record().previous = before;
    struct Case {
        float f;
        float body_x, piece_x, eye_x;
    };
    // Halfway, the body is at 0.5 between 0 and 1, the piece at 1 between 2 and 0, and the eye at
    // 4 between 0 and 8. Fraction 2 gives the same as 1, and -1 the same as 0.
    for (const Case c : {Case{0.0f, 0.0f, 2.0f, 0.0f}, Case{0.5f, 0.5f, 1.0f, 4.0f}, Case{1.0f, 1.0f, 0.0f, 8.0f},
                         Case{2.0f, 1.0f, 0.0f, 8.0f}, Case{-1.0f, 0.0f, 2.0f, 0.0f}}) {
        Recorder world;
        effects::EffectLists fx;
        const auto view = opening_draw_world(*v.run->drive, nullptr, {}, world, fx, 1.0f, c.f);
        ASSERT_TRUE(view);
        EXPECT_EQ(world.added[1].m[12], c.piece_x) << c.f;
        EXPECT_EQ(world.added[2].id, 37u);
        EXPECT_EQ(world.added[2].m[12], c.body_x) << c.f;
        // At fraction 0 or less the earlier heading and tilt apply, both zero, so the body must
        // stand exactly upright.
        if (c.f <= 0) {
            EXPECT_TRUE(upright(world.added[2].m));
        }
        EXPECT_EQ(std::get<CameraView>(*view).eye[0], c.eye_x) << c.f;
    }
}

TEST(OpeningDrawWorld, StopViewTrainFromTheInjectedFormations) {
    StopView v;
    ASSERT_TRUE(v.run);
    v.record().loose = 8;
    StopViewTables t;
    // The map leads to entry 1 of the formations. Model 99 in entry 0 must therefore not appear.
    t.formation_map = {1};
    t.formations = {{{99, 1.0f}}, {{500, 1.0f}, {0, 2.0f}, {501, 3.0f}}};
    t.stop_offsets = {0.25f};
    v.run->drive->stop_index = 0;
    for (const float f : {0.0f, 1.0f}) {
        Recorder world;
        effects::EffectLists fx;
        ASSERT_TRUE(opening_draw_world(*v.run->drive, nullptr, t, world, fx, 1.0f, f));
        // Ten figures as before, then the two cars that have a model.
        ASSERT_EQ(world.added.size(), 12u);
        const double stop = f == 0 ? 2.0 : 4.0;
        // The train's start moves with the interpolated sample: 2.3 - 0.2 - 0.25 = 1.85 at
        // fraction 0 and 1.65 at fraction 1. Each car is then placed after adding its own length,
        // so the first stands 1 further on.
        const float z0 = static_cast<float>(2.3 - 0.1 * stop - 0.25);
        EXPECT_EQ(world.added[10].id, 500u);
        EXPECT_EQ(where(world.added[10].m), (std::array<float, 3>{0.0f, 0.0f, z0 + 1.0f}));
        // The car of model 0 is not drawn but takes its length.
        EXPECT_EQ(world.added[11].id, 501u);
        // The lengths 1, 2 and 3 add up to 6, the 2 being that of the car that is not drawn.
        EXPECT_EQ(where(world.added[11].m)[2], z0 + 1.0f + 2.0f + 3.0f);
    }
    // A stop index past the offsets counts 0; a formation index past the list draws no train.
    v.run->drive->stop_index = 5;
    Recorder world;
    effects::EffectLists fx;
    ASSERT_TRUE(opening_draw_world(*v.run->drive, nullptr, t, world, fx, 1.0f, 1.0f));
    // With no stop offset the start is 2.3 - 0.4 = 1.9, and the first car stands at 2.9.
    EXPECT_EQ(where(world.added[10].m)[2], static_cast<float>(2.3 - 0.4) + 1.0f);
    t.formation_map = {2};
    Recorder none;
    ASSERT_TRUE(opening_draw_world(*v.run->drive, nullptr, t, none, fx, 1.0f, 1.0f));
    EXPECT_EQ(none.added.size(), 10u);
}

TEST(OpeningDrawWorld, TheBonusWorldComesAfterTheStopViewAndBeforeTheOpening) {
    StopView v;
    ASSERT_TRUE(v.run);
    engine::Drive& d = *v.run->drive;
    d.mode = engine::BonusState::make(d.rules.tables.bonus.camera_keys);
    d.mode->clock_shown = 1;
    // The two values place the bonus models: car_offset sets the z of model 12922, and remaining
    // sets the z of the last marker.
    d.mode->remaining = 2.0f;
    d.mode->car_offset = -1.0f;
    OpeningState boxed;
    boxed.letterbox = true;
    // The stop record first.
    {
        Recorder world;
        effects::EffectLists fx;
        const auto view = opening_draw_world(d, &boxed, {}, world, fx, 1.0f, 1.0f);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::get<CameraView>(*view).fov, 400);
    }
    // With the record gone, the same drive and the same opening give the bonus world. The record
    // alone held it back.
    v.run->drive->rules.scene_record.reset();
    // The expected camera comes from the bonus rules' own pose. It is computed once and serves all
    // the draws below, so the mode must not change in a way that moves the camera.
    const engine::CameraPose pose = engine::Bonus::camera_pose(*d.mode);
    const CameraView bonus_view{{pose.eye.x, pose.eye.y, pose.eye.z}, {pose.target.x, pose.target.y, pose.target.z}, 450,
                                false};
    // Then the bonus world, whatever the opening (scene 4 would leave the cab world).
    for (const std::uint64_t scene : {0u, 4u}) {
        boxed.scene = scene;
        Recorder world;
        // A model and some vertices are put in beforehand. Neither may be left after the draw: the
        // model list holds the bonus models alone, and the 12 vertices are two quads of six.
        world.add(1, {});
        effects::EffectLists fx;
        fx.colour.resize(3);
        const auto view = opening_draw_world(d, &boxed, {}, world, fx, 1.0f, 0.5f);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::get<CameraView>(*view), bonus_view) << scene;
        EXPECT_EQ(world.clears, 1);
        EXPECT_EQ(world.ids(), (std::vector<std::uint32_t>{11763, 12922, 11762, 11762}));
        EXPECT_EQ(where(world.added[1].m), (std::array<float, 3>{-1.5f, 0.0f, -1.0f}));
        EXPECT_EQ(where(world.added[3].m), (std::array<float, 3>{-1.5f, 0.0f, 2.0f + 3.9f}));
        EXPECT_EQ(fx.colour.size(), 12u);  // the black band and the white backdrop
    }
    // Without the markers byte at exactly 1 the world stays empty under the same camera.
    d.mode->clock_shown = 3;
    Recorder world;
    effects::EffectLists fx;
    const auto view = opening_draw_world(d, nullptr, {}, world, fx, 1.0f, 1.0f);
    ASSERT_TRUE(view);
    EXPECT_EQ(std::get<CameraView>(*view), bonus_view);
    EXPECT_TRUE(world.added.empty());
    EXPECT_TRUE(fx.empty());
}

TEST(OpeningDrawWorld, OpeningShotsByScene) {
    Opening o;
    ASSERT_TRUE(o.run);
    const engine::Drive& d = *o.run->drive;
    // The cases work on a copy of the opening, so the run's own state stays as it was installed.
    // The helper below refers to that copy, and each change to it shapes the next draw.
    OpeningState s = *o.run->opening;
    const auto draw = [&](Recorder& world, effects::EffectLists& fx) {
        return opening_draw_world(d, &s, {}, world, fx, 16.0f / 9.0f, 0.5f);
    };
    // Before the letterbox: an empty world over the whole window.
    {
        Recorder world;
        effects::EffectLists fx;
        const auto view = draw(world, fx);
        ASSERT_TRUE(view);
        EXPECT_EQ(std::get<CameraView>(*view),
                  (CameraView{{0.5f, 0.13f, -2.488f}, {-1.041f, 0.08f, 2.551f}, 450, true}));
        EXPECT_TRUE(world.added.empty());
        EXPECT_EQ(world.clears, 1);
        EXPECT_TRUE(fx.empty());
    }
    // The boxed view of the train.
    s.letterbox = true;
    s.train_speed = 4.0f;
    {
        Recorder world;
        effects::EffectLists fx;
        const auto view = draw(world, fx);
        ASSERT_TRUE(view);
        const auto* boxed = std::get_if<ProjectedView>(&*view);
        ASSERT_TRUE(boxed);
        EXPECT_EQ(boxed->rect, (std::array<float, 4>{96, 56, 496, 400}));
        EXPECT_EQ(boxed->fov, 450);
        EXPECT_TRUE(boxed->full_screen);
        EXPECT_EQ(world.ids(), (std::vector<std::uint32_t>{12163, 901, 902, 903}));
        // The second car, with offset 2.5: speed 4 plus half the span, 3.75, minus the offset
        // gives 5.25.
        EXPECT_EQ(where(world.added[2].m), (std::array<float, 3>{0.15f, -0.2f, 4.0f + 0.5f * 7.5f - 2.5f}));
        ASSERT_EQ(fx.colour.size(), 6u);
        EXPECT_EQ(fx.colour[0].pos[1], 0.68f);
        EXPECT_EQ(fx.colour[2].pos[1], -0.92f);
    }
    // The sweep: its camera switches between ticks 19 and 20 and at 40.
    s.scene = 5;
    // The two parts of the shift drive different models: the second is the z of model 12922, and
    // the first is added to 3.9 for the last marker, giving 4.9.
    s.camera_shift = {1.0f, -2.0f};
    const std::pair<std::int32_t, std::uint16_t> cameras[] = {{0, 160}, {19, 160}, {20, 120}, {39, 120}, {40, 220}};
    for (const auto& [tick, fov] : cameras) {
        s.scene_tick = tick;
        Recorder world;
        effects::EffectLists fx;
        const auto view = draw(world, fx);
        ASSERT_TRUE(view);
        const CameraView& cam = std::get<CameraView>(*view);
        EXPECT_EQ(cam.fov, fov) << tick;
        EXPECT_FALSE(cam.full_screen);
        EXPECT_EQ(world.ids(), (std::vector<std::uint32_t>{11763, 12922, 11762, 11762}));
        EXPECT_EQ(where(world.added[1].m)[2], -2.0f);
        EXPECT_EQ(where(world.added[3].m), (std::array<float, 3>{-1.5f, 0.0f, 1.0f + 3.9f}));
        ASSERT_EQ(fx.colour.size(), 30u);  // three quads and the two side masks
        EXPECT_EQ(fx.colour[0].pos[2], 1.0f);
        EXPECT_EQ(fx.colour[12].colour, (std::array<float, 4>{1, 1, 1, 1}));
        // Depth 1 is nearest, so this value just above 0 puts the white backdrop, the third quad,
        // behind the models.
        EXPECT_EQ(fx.colour[12].pos[2], 1.0f - 32766.0f / 32768.0f);
        EXPECT_EQ(fx.colour[18].pos[2], 1.0f);  // the side masks over the models too
    }
    // The scene tick is still 40 from the last round of the loop, so this is the eye of the third
    // camera. The helper takes its sinks by reference; the pointers' objects live until the end of
    // the whole expression, which is long enough.
    EXPECT_EQ(std::get<CameraView>(*draw(*std::make_unique<Recorder>(), *std::make_unique<effects::EffectLists>())).eye,
              (std::array<float, 3>{-7.89f, 0.95f, -4.3306f}));
    // The run-up and no opening at all: the cab world, the lists left alone.
    s.scene = 4;
    Recorder world;
    effects::EffectLists fx;
    fx.colour.resize(2);
    EXPECT_FALSE(draw(world, fx));
    EXPECT_FALSE(opening_draw_world(d, nullptr, {}, world, fx, 1.0f, 0.5f));
    EXPECT_EQ(world.clears, 0);
    EXPECT_EQ(fx.colour.size(), 2u);
}

TEST(PushFrameBorderQuads, OnlyInTheRunUpAtTheNearestDepth) {
    OpeningState s;
    for (const float aspect : {4.0f / 3.0f, 16.0f / 9.0f}) {
        s.scene = 4;
        effects::EffectLists fx;
        push_frame_border_quads(&s, fx, aspect);
        // Four quads of six vertices: the bottom band, the top band, the left bar and the right
        // bar.
        ASSERT_EQ(fx.colour.size(), 24u);
        for (const world::ColourVertex& v : fx.colour) {
            EXPECT_EQ(v.pos[2], 1.0f);
            EXPECT_EQ(v.colour, (std::array<float, 4>{0, 0, 0, 1}));
        }
        EXPECT_EQ(fx.colour[0].pos[1], -0.24137926f);  // the bottom band first
        EXPECT_EQ(fx.colour[8].pos[1], 0.7586207f);
        // The bars' edges are divided by the aspect, so that they keep their place in the picture
        // on a wider window: about 0.8 at 4:3 and 0.6 at 16:9. The bands' heights do not depend on
        // it.
        EXPECT_EQ(fx.colour[13].pos[0], -1.0666667f / aspect);
        EXPECT_EQ(fx.colour[18].pos[0], 1.0666666f / aspect);
        // Any other scene, like no opening at all, must leave the lists as they are.
        s.scene = 3;
        effects::EffectLists none;
        push_frame_border_quads(&s, none, aspect);
        push_frame_border_quads(nullptr, none, aspect);
        EXPECT_TRUE(none.empty());
    }
}

TEST(StartDemoRun, StartsTheDemoAndPlacesItsCaptions) {
    const Game g{test::drivable_game()};
    // Number 0 is the short demo with its clocks and the caption in slot 7; number 1 is the long
    // demo, which has neither.
    for (const std::uint8_t number : {std::uint8_t{0}, std::uint8_t{1}}) {
        auto run = start(g, setup_for(0));
        ASSERT_TRUE(run);
        play::Run& r = *run;
        ASSERT_TRUE(start_demo_run(r, number));
        ASSERT_TRUE(r.drive->demo);
        EXPECT_EQ(r.drive->demo->long_demo, number == 1);
        const sprites::SpriteLayer& l = r.resources->layer;
        // The slot's own art and rectangle are put into the expectation, so the check covers its
        // place, its palette and its flags but not which picture it shows.
        EXPECT_EQ(l.slots[6], (sprites::Slot{224, 172, l.slots[6].tbl, l.slots[6].rect, 4, 3, true}));
        EXPECT_EQ(l.slots[8], (sprites::Slot{240, 196, l.slots[8].tbl, l.slots[8].rect, 4, 3, true}));
        if (number == 0) {
            EXPECT_EQ((std::array{l.slots[7].x, l.slots[7].y}), (std::array<std::int16_t, 2>{100, 200}));
            EXPECT_EQ(l.slots[7].pal, 11);
            EXPECT_TRUE(l.slots[7].keep);
        } else {
            EXPECT_FALSE(l.slots[7].keep);
        }
        ASSERT_TRUE(r.demo);
        EXPECT_EQ(r.demo->tick, 0u);
        EXPECT_EQ(r.demo->demo_number, number);
        // The demo tick shows art 291 at the second place and slot 7 at the first.
        EXPECT_EQ(r.demo->positions, (std::array<std::array<std::int16_t, 2>, 2>{{{300, 320}, {100, 200}}}));
        EXPECT_TRUE(r.hud->demo);
        EXPECT_EQ(r.hud->clocks_on, number == 0);
        CaptureStderr();
        ASSERT_TRUE(r.tick());
        GetCapturedStderr();
        // The first demo tick moves slot 38 to the first pair stored in positions.
        EXPECT_EQ(r.resources->layer.slots[38].x, 300);
        EXPECT_EQ(r.demo->tick, 1u);
    }
}

TEST(StageIntroSetup, LogLinesWithTheirSignedFields) {
    StageIntro chase;
    chase.kind = IntroKind::Chase;
    chase.station = 3;
    // In a chase the station field is printed as the train row, and the view as a signed number of
    // points.
    chase.chase_view = -12;
    EXPECT_EQ(stage_intro_line(7, chase), "[play tick 7] stage intro chase: station 1, train row 3 -12 points ahead\n");
    StageIntro fly;
    fly.kind = IntroKind::Station;
    fly.station = 2;
    // These fields are stored unsigned but printed signed: 0xFFFFFF38 is 200 below 2^32 and reads
    // as -200, and 0xFFFFFFF6 below reads as -10.
    fly.station_view = {0xFFFFFF38u, 40};
    fly.word16 = -3;
    fly.word20 = 0xFFFFFFF6u;
    EXPECT_EQ(stage_intro_line(0, fly),
              "[play tick 0] stage intro fly-by: station 2, -200 m on, camera 40 km/h back, spawn -3 at -10 km/h\n");
}

TEST(StageIntroSetup, InstallsTheIntroOrAnswersFalseForStageTwenty) {
    const Game g;
    auto run = start(g, setup_for(1));
    ASSERT_TRUE(run);
    play::Run& r = *run;
    // A slot left in use, which the set-up has to clear, and a play tick other than 0, which the
    // log line has to repeat.
    r.resources->layer.slots[3] = sprites::Slot{1, 2, 3, {}, 4, 0, true};
    r.play_tick = 9;
    CaptureStderr();
    const auto installed = load_stage_intro_tables(r);
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(installed) << installed.error().short_form();
    EXPECT_TRUE(*installed);
    ASSERT_TRUE(r.intro);
    EXPECT_EQ(r.intro->record.kind, IntroKind::Station);
    EXPECT_EQ(r.intro->state, 0u);
    EXPECT_EQ(r.resources->layer.slots[3], sprites::Slot{});
    EXPECT_EQ(r.world_view, world_view::still);
    // The set-up writes this one line and nothing else to stderr.
    EXPECT_EQ(err, stage_intro_line(9, r.intro->record));
    EXPECT_EQ(err.rfind("[play tick 9] stage intro fly-by: station ", 0), 0u) << err;

    auto past = start(g, setup_for(1));
    ASSERT_TRUE(past);
    // The stage is changed after the start, so the run itself is an ordinary one of stage 1 and
    // just the intro's set-up sees 20.
    past->setup.stage = 20;
    past->resources->layer.slots[3] = sprites::Slot{1, 2, 3, {}, 4, 0, true};
    const std::uint8_t view = past->world_view;
    CaptureStderr();
    const auto none = load_stage_intro_tables(*past);
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(none);
    // Having no intro is a result and not an error: the call succeeds with false, and the slot,
    // the view and the log must be untouched.
    EXPECT_FALSE(*none);
    EXPECT_FALSE(past->intro);
    EXPECT_EQ(past->resources->layer.slots[3], (sprites::Slot{1, 2, 3, {}, 4, 0, true}));
    EXPECT_EQ(past->world_view, view);
}

}  // namespace
}  // namespace vantrel::play::opening_cases
