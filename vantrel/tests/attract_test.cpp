// The attract mode: its art read from the synthetic executable, the script walked handler by
// handler, the logo slide, the palette fades and the App's questions about demos.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/front/attract.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::front {
namespace {

using namespace attract_handler;
namespace st = attract_state;

// A parse failure is thrown here, so an error in the returned value can come from AttractArt::load
// alone, and the tests below can compare its text.
std::expected<AttractArt, Error> load(const testkit::Bytes& bytes) {
    auto pe = PeImage::parse(bytes);
    if (!pe) throw std::runtime_error("synthetic image does not parse");
    return AttractArt::load(*pe);
}

// Fades of a recognisable colour, the synthetic logo values, photographs of their own sizes.
AttractArt art_of(std::vector<std::uint32_t> script) {
    AttractArt art;
    art.script = std::move(script);
    for (std::size_t i = 0; i < 3; ++i) {
        // Adding i gives the three targets the blues 0x40, 0x41 and 0x42: mixed-up fades differ,
        // while a 64th of each blue still rounds down to 1.
        art.fades[i].target.fill(0x00C08040u + static_cast<std::uint32_t>(i));
        // left equal to frames means a fade that has not made a step yet.
        art.fades[i].frames = art.fades[i].left = kTitleFades[i].frames;
        art.fades[i].slot = kTitleFades[i].slot;
    }
    // The second value is -39 as a signed 32-bit number, which is where the 39 in the logo test's
    // (641 + 39) / 2 comes from. The low half of the first, 0x80, is the 128 pixels between the
    // pieces in slots 17 and 18.
    art.logo = {0x00010080, 0xFFFFFFD9, 300, 110, 641};
    // Every second height is odd, so the centring test also sees a half rounded down: photograph 1
    // is 202 by 151 and lands at 320 - 101 = 219 and 240 - 75 = 165.
    for (std::uint16_t i = 0; i < kAttractPhotos; ++i)
        art.photos[i] = {static_cast<std::uint16_t>(1100 + i), static_cast<std::uint16_t>(200 + 2 * i),
                         static_cast<std::uint16_t>(150 + i)};
    art.posters = {{{1200, 30}, {1201, 31}}};
    return art;
}

// What Attract::step reads and changes from tick to tick. Tests set the fields of a before the
// first tick to begin at a chosen script entry; left alone, it begins with entry 0. The struct
// copies as a value, which the resume test uses to try two answers from one state.
struct Screen {
    explicit Screen(AttractArt script_art) : art(std::move(script_art)) {}
    AttractArt art;
    Attract a;
    sprites::SpriteLayer layer;
    SoundCodes sounds;
    bool cleared = false;
    std::uint8_t difficulty = 0;

    // sounds is emptied first, so afterwards it holds this tick's codes and no older ones. The
    // input is built anew as well: a confirm lasts one tick unless it is passed again.
    AttractOutcome tick(bool confirm = false) {
        sounds.clear();
        MenuInput in;
        in.confirm = confirm ? 1 : 0;
        return Attract::step(a, art, in, cleared, difficulty, layer, sounds);
    }
};

TEST(AttractArt, LoadsTheSyntheticTables) {
    const testkit::SyntheticGame game = testkit::synthetic_game();
    auto art = load(game.exe_bytes());
    ASSERT_TRUE(art) << art.error().short_form();
    EXPECT_EQ(art->script, game.exe.attract.script);
    // L4 is the HUD's first mode size, the record the two tables share.
    const std::array<std::uint32_t, 5> logo{0x00010080, 0xFFFFFFD9, 300, 110, game.exe.hud.mode_sizes[0][1]};
    EXPECT_EQ(art->logo, logo);
    for (std::size_t i = 0; i < kAttractPhotos; ++i) {
        const auto& p = game.exe.attract.photos[i];
        EXPECT_EQ(art->photos[i], (AttractPhoto{p.sprite, p.width, p.height})) << i;
    }
    EXPECT_EQ(art->posters[1], (AttractPoster{1201, 31}));
    // The fades read the executable palettes stored at their addresses.
    const std::uint8_t slots_at_va[3] = {25, 11, 4};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(art->fades[i].target, testkit::synthetic_exe_palette(slots_at_va[i])) << i;
        EXPECT_EQ(art->fades[i].frames, kTitleFades[i].frames);
        EXPECT_EQ(art->fades[i].left, kTitleFades[i].frames);
        EXPECT_EQ(art->fades[i].slot, kTitleFades[i].slot);
    }
}

// The title has to stand at index 2, since resuming after the cleared screen sets the script to
// that entry by number. The cases have it missing, too early, or at 0 and 3 with another address
// between. The message lists the script as it was read, so an empty one prints as [].
TEST(AttractArt, RefusesAScriptWithoutTheTitleThird) {
    const struct {
        std::vector<std::uint32_t> script;
        const char* message;
    } cases[] = {
        {{logo, photo, poster}, "attract table: [0x402880, 0x403f40, 0x403da0]"},
        {{logo, title}, "attract table: [0x402880, 0x402e80]"},
        {{}, "attract table: []"},
        {{title, photo, 0x12345678, title}, "attract table: [0x402e80, 0x403f40, 0x12345678, 0x402e80]"},
    };
    for (const auto& c : cases) {
        // A fresh default executable for each case: the script is the one thing changed, so
        // nothing else can be the reason for the refusal.
        testkit::SynthExe exe;
        exe.attract.script = c.script;
        auto art = load(exe.bytes());
        ASSERT_FALSE(art);
        EXPECT_EQ(art.error().short_form(), c.message);
    }
}

TEST(AttractArt, AReadFailureCarriesItsTableLabel) {
    constexpr std::uint32_t data = 0x484000, data_end = 0x48E000;
    const struct {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
        const char* label;
    } cases[] = {
        // The script runs into the end of its section.
        {{{0x484EB0, 0x484EB8}}, "attract table"},
        // A fade palette past the end of .data.
        {{{data, 0x48B000}}, "attract photos"},
        {{{data, data_end}}, "logo tables"},
        {{{0x4579C0, 0x457A20}, {data, data_end}}, "attract photos"},
        {{{0x4578AC, 0x457A20}, {data, data_end}}, "attract posters"},
    };
    for (const auto& c : cases) {
        testkit::SynthPe pe;
        const testkit::BuiltExe full = testkit::synthetic_game().exe.build();
        const PeImage whole = *PeImage::parse(full.bytes());
        int n = 0;
        for (auto [start, end] : c.ranges) {
            // end is exclusive: 0x484EB0 to 0x484EB8 is 8 bytes, room for two 32-bit script
            // addresses and nothing after them.
            auto bytes = whole.bytes_at_va(start, end - start);
            ASSERT_TRUE(bytes);
            // Exactly the range in the file too, so that nothing past it reads as zeros.
            testkit::SynthSection s;
            // The counter keeps the names apart when a case has two ranges: .s0 and .s1.
            s.name = ".s" + std::to_string(n++);
            s.va = start;
            s.bytes.assign(bytes->begin(), bytes->end());
            s.raw_size = end - start;
            pe.section(std::move(s));
        }
        auto art = load(pe.bytes());
        ASSERT_FALSE(art) << c.label;
        // The label has to be the first message of the error; the full text is printed on a
        // mismatch but not compared.
        EXPECT_EQ(art.error().messages().front(), std::string_view(c.label)) << art.error().short_form();
    }
}

// Step n shows (n - 1) / frames of the target, each colour byte scaled on its own and rounded
// down. The last step writes the target unscaled instead, and the fade leaves the list. At step 63
// of 64 the factor is 62/64: 0x80 gives 124 (0x7C), 0x40 gives 62 (0x3E) and 0x20 gives 31 (0x1F).
TEST(PaletteFades, RiseFromBlackToTheTargetAndAreRemoved) {
    std::vector<PaletteFade> fades(2);
    fades[0].target.fill(0xFF804020u);
    fades[0].frames = fades[0].left = 64;
    fades[0].slot = 23;
    fades[1].target.fill(0x00FFFFFFu);
    fades[1].frames = fades[1].left = 80;
    fades[1].slot = 21;
    sprites::SpriteLayer layer;
    const struct {
        int tick;  // 1 for the first step
        std::uint32_t colour;
    } cases[] = {
        {1, 0},
        {2, 0x00020100},  // × 1/64 of 0x80, 0x40, 0x20; the high byte stays 0
        {33, 0x00402010},
        {63, 0x007C3E1F},
        {64, 0xFF804020},  // the target itself, high byte and all
    };
    int done = 0;
    for (const auto& c : cases) {
        // done carries over from case to case, so the ticks in the table must rise.
        while (done < c.tick) {
            step_palette_fades(fades, layer);
            ++done;
        }
        EXPECT_EQ(layer.palettes[23].colours[7], c.colour) << c.tick;
        EXPECT_EQ(layer.palettes[23].set, 1u);
    }
    // The 64-frame fade is gone; the other keeps running, first in the list.
    ASSERT_EQ(fades.size(), 1u);
    EXPECT_EQ(fades[0].slot, 21);
    // 80 - 64 leaves 16. The colour below works out as 255 * 63 / 80 = 200 (0xC8), which the
    // factor 0x010101 copies into the three colour bytes.
    EXPECT_EQ(fades[0].left, 16);
    // Its 64th step was at 17 frames left: 63 of 80 done.
    EXPECT_EQ(layer.palettes[21].colours[3], (0xFFu * 63 / 80) * 0x010101u);
}

// Eight stages repeat, picked by the number modulo 8: 8 gives the first one again, and 0xFFFFFFFF,
// which is 7 modulo 8, gives the last.
TEST(Attract, DemoStageList) {
    const std::uint32_t expected[] = {1, 3, 4, 6, 7, 8, 11, 12, 1, 3};
    for (std::uint32_t n = 0; n < 10; ++n) EXPECT_EQ(demo_stage(n), expected[n]) << n;
    EXPECT_EQ(demo_stage(0xFFFFFFFF), 12u);
}

TEST(Attract, ScriptEntriesAndTheirOutcomes) {
    struct Case {
        const char* name;
        std::uint32_t handler;
        bool skipped;
        bool cleared;
        std::uint8_t state;
        std::uint64_t index;
        bool skipped_after;
        AttractOutcome outcome;
    };
    // A title without the skip returns code 4, keeps its index and sets the skip; with the skip
    // set the same entry starts the fades and clears it. A demo entry moves the index on in the
    // tick that starts the demo, so the script is already past it afterwards. The unknown address
    // is the logo's 0x402880 plus one: it is stepped over and the skip stays as it was.
    const Case cases[] = {
        {"title without a skip", title, false, false, st::title, 0, true, {4}},
        {"title after a skip", title, true, false, st::title_fades, 0, false, {0}},
        {"cleared, some route not", cleared, false, false, st::next, 1, false, {0}},
        {"cleared, every route", cleared, false, true, st::cleared, 0, false, {1}},
        {"demo", demo, false, false, st::demo, 1, false, {5, 7, false}},
        {"demo five", demo_five, false, false, st::demo, 1, false, {5, 5, true}},
        {"demo choice", choose_demo, false, false, st::next, 1, false, {0}},
        {"unknown address", 0x402881, true, true, st::next, 1, true, {0}},
    };
    for (const Case& c : cases) {
        Screen r{art_of({c.handler, photo, title})};
        r.a.skipped = c.skipped;
        // The stored 7 shows where a stage comes from: the demo entry reports it, while demo five
        // reports 5 in spite of it.
        r.a.demo_stage = 7;
        r.a.cycle = 3;
        r.cleared = c.cleared;
        EXPECT_EQ(r.tick(), c.outcome) << c.name;
        EXPECT_EQ(r.a.state, c.state) << c.name;
        EXPECT_EQ(r.a.index, c.index) << c.name;
        EXPECT_EQ(r.a.skipped, c.skipped_after) << c.name;
        EXPECT_TRUE(r.sounds.empty()) << c.name;
    }
    // Choosing and playing take a tick each. The first stores demo_stage(5), which is 8, in place
    // of what was there, and the second reports it.
    Screen r{art_of({choose_demo, demo, title})};
    r.a.cycle = 5;
    r.tick();
    EXPECT_EQ(r.tick(), (AttractOutcome{5, 8, false}));
}

// The entry tick steps the fade list both before and after the handler fills it. The new fades
// therefore have one step behind them when the tick ends: left is frames - 1, and the colour shown
// is 0 parts of the target.
TEST(Attract, TitleHandlerAfterASkipStartsTheFadesTwiceSteppedAtOnce) {
    Screen r{art_of({logo, photo, title})};
    r.a.index = 2;
    r.a.skipped = true;
    r.a.fades.push_back(PaletteFade{{}, 10, 5, 40});  // replaced, though it steps once first
    r.tick();
    ASSERT_EQ(r.a.fades.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.a.fades[i].left, kTitleFades[i].frames - 1) << i;
        EXPECT_EQ(r.layer.palettes[kTitleFades[i].slot].set, 1u);
        EXPECT_EQ(r.layer.palettes[kTitleFades[i].slot].colours[9], 0u) << "black on the first step";
    }
    EXPECT_EQ(r.layer.slots[15].tbl, 1040);
    EXPECT_EQ(r.layer.slots[15].pal, 23);
    EXPECT_EQ(r.a.state, st::title_fades);
    EXPECT_EQ(r.a.timer, 1);
    EXPECT_FALSE(r.a.skipped);
    // The next tick's step is their second: one 64th of the way.
    r.tick();
    // 0xC0, 0x80 and 0x40 divided by 64 are 3, 2 and 1, so the expected colour is 0x030201.
    EXPECT_EQ(r.layer.palettes[23].colours[9], ((0xC0u / 64) << 16) | ((0x80u / 64) << 8) | (0x40u / 64));
}

// t counts the ticks after the entry tick. The second sound comes together with the release, which
// hides slot 30, spares slot 31 because of its keep flag, and puts the script in wait.
TEST(Attract, TitleFadesCallAtOneHundredAndReleaseAfterTwoNinetyNine) {
    Screen r{art_of({logo, photo, title, poster})};
    r.a.index = 2;
    r.a.skipped = true;
    r.tick();
    r.layer.slots[30].tbl = 5;
    r.layer.slots[31].tbl = 6;
    r.layer.slots[31].keep = true;
    // Pairs of tick and code also catch a sound that comes early, late or twice anywhere in the
    // 300 ticks.
    std::vector<std::pair<int, std::uint32_t>> heard;
    for (int t = 1; t <= 300; ++t) {
        r.tick();
        for (std::uint32_t s : r.sounds) heard.emplace_back(t, s);
    }
    const std::vector<std::pair<int, std::uint32_t>> expected{{100, 0x10240000}, {300, 0x1A10001}};
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(r.layer.slots[30], kHiddenSlot);
    EXPECT_EQ(r.layer.slots[31].tbl, 6);
    EXPECT_EQ(r.a.state, st::wait);
    // One tick of wait, then entry 3.
    r.tick();
    EXPECT_EQ(r.a.state, st::next);
    r.tick();
    EXPECT_EQ(r.a.current, 3u);
    EXPECT_EQ(r.a.state, st::poster);
}

// The confirm tick plays its sound and drops the fades and widgets at once. The ticks after it
// return code 3, nothing, and code 2, in that order, with the state at leaving throughout. The
// confirm passed again on the third row must not disturb this order or play a sound.
TEST(Attract, ConfirmDuringTheTitleFadesLeavesInThreeTicks) {
    Screen r{art_of({logo, photo, title})};
    r.a.index = 2;
    r.a.skipped = true;
    r.tick();
    for (int t = 0; t < 40; ++t) r.tick();
    // Something to clear: without a widget in the layer the check for an empty list would prove
    // nothing.
    r.layer.push_text(3, {0, 0, 1, 1}, "x", {});
    const struct {
        bool confirm;
        std::uint8_t outcome;
        SoundCodes sounds;
    } ticks[] = {
        {true, 0, {0x1A10001}}, {false, 3, {0x1E0002}}, {true, 0, {}}, {false, 2, {}},
    };
    for (const auto& t : ticks) {
        EXPECT_EQ(r.tick(t.confirm).code, t.outcome);
        EXPECT_EQ(r.sounds, t.sounds);
        EXPECT_EQ(r.a.state, st::leaving);
        EXPECT_TRUE(r.a.fades.empty());
        EXPECT_TRUE(r.layer.widgets.empty());
    }
    EXPECT_EQ(r.a.cycle, 1u);
}

// A confirm cuts the picture short, hides its slots, counts a cycle and sets the skip. The skip
// decides what the title entry does: without it the title screen would come up instead of the
// fades. The wait takes two ticks here and a confirm does not shorten it; entry 2 runs on the
// third.
TEST(Attract, ConfirmOnAPictureGoesBackToTheTitleWithTheSkipSet) {
    for (std::uint32_t picture : {photo, poster}) {
        Screen r{art_of({logo, picture, title, photo})};
        r.a.index = 1;
        r.tick();
        ASSERT_EQ(r.a.state, picture == photo ? st::photo : st::poster);
        for (int t = 0; t < 20; ++t) r.tick();
        r.tick(true);
        EXPECT_EQ(r.a.state, st::wait);
        EXPECT_EQ(r.a.index, 2u);
        EXPECT_TRUE(r.a.skipped);
        EXPECT_EQ(r.a.cycle, 1u);
        EXPECT_EQ(r.layer.slots[15], kHiddenSlot);
        EXPECT_EQ(r.layer.slots[16], kHiddenSlot);
        // A confirm in the wait before entry 2 does not count another cycle.
        r.tick(true);
        r.tick();
        EXPECT_EQ(r.a.cycle, 1u);
        r.tick();
        EXPECT_EQ(r.a.current, 2u);
        EXPECT_EQ(r.a.state, st::title_fades) << "the skip makes the title fades follow";
    }
}

// A picture is up from its entry tick to the tick before c.ticks: a photograph through ticks 0 to
// 99, and tick 100 hides it. Unlike the logo and the title fades, pictures go straight to next
// without a wait.
TEST(Attract, PicturesHoldThenTheScriptGoesOn) {
    const struct {
        std::uint32_t handler;
        int ticks;
        std::vector<std::size_t> slots;
    } cases[] = {{photo, 100, {16}}, {poster, 200, {15, 7}}};
    for (const auto& c : cases) {
        Screen r{art_of({logo, c.handler, title})};
        r.a.index = 1;
        r.tick();
        for (int t = 1; t < c.ticks; ++t) r.tick();
        for (std::size_t s : c.slots) EXPECT_NE(r.layer.slots[s].tbl, -1) << c.handler;
        r.tick();
        for (std::size_t s : c.slots) EXPECT_EQ(r.layer.slots[s], kHiddenSlot) << c.handler;
        EXPECT_EQ(r.a.state, st::next);
        EXPECT_EQ(r.a.index, 2u);
    }
}

// Setting state and index by hand enters a photograph on each tick, without sitting through its
// hold. The index alternates between two photo entries, so the counter must be shared by both. It
// runs on to 71 without wrapping; the picture is the count modulo 35, so k = 35 shows photograph 0
// again.
TEST(Attract, PhotographsCycleThroughAllThirtyFive) {
    Screen r{art_of({photo, photo, title})};
    for (std::size_t k = 0; k < 2 * kAttractPhotos + 1; ++k) {
        r.a.state = st::next;
        r.a.index = k % 2;
        r.tick();
        const AttractPhoto& p = r.art.photos[k % kAttractPhotos];
        const sprites::Slot& s = r.layer.slots[16];
        EXPECT_EQ(s.tbl, p.sprite) << k;
        EXPECT_EQ(s.x, 320 - p.width / 2) << k;
        EXPECT_EQ(s.y, 240 - p.height / 2) << k;
        EXPECT_EQ(s.pal, 7);
    }
    EXPECT_EQ(r.a.photo_counter, 2 * kAttractPhotos + 1);
}

// Whether the cycle is even or odd picks the poster, and with it the palette and the place of the
// sprite in slot 7.
TEST(Attract, PostersByCycle) {
    const struct {
        std::uint32_t cycle;
        std::int16_t sprite;
        std::uint8_t palette;
        std::int16_t x, y;
    } cases[] = {{0, 1200, 30, 406, 240}, {1, 1201, 31, 52, 120}, {2, 1200, 30, 406, 240}, {7, 1201, 31, 52, 120}};
    for (const auto& c : cases) {
        Screen r{art_of({poster, photo, title})};
        r.a.cycle = c.cycle;
        r.tick();
        EXPECT_EQ(r.layer.slots[15].tbl, c.sprite);
        EXPECT_EQ(r.layer.slots[15].pal, c.palette);
        EXPECT_EQ(r.layer.slots[7].tbl, 290);
        EXPECT_EQ(r.layer.slots[7].x, c.x);
        EXPECT_EQ(r.layer.slots[7].y, c.y);
        EXPECT_EQ(r.layer.slots[7].pal, 4);
    }
}

// Index 3 is the script's length, so there is no entry to run. The index goes back to 0 in this
// same tick, before the wait, and entry 0 runs on the third tick after it.
TEST(Attract, PastTheScriptACycleEndsAndEntryZeroFollowsAfterTwoTicks) {
    Screen r{art_of({logo, photo, title})};
    r.a.index = 3;
    r.layer.slots[40].tbl = 9;
    r.tick();
    EXPECT_EQ(r.layer.slots[40], kHiddenSlot);
    EXPECT_EQ(r.a.cycle, 1u);
    EXPECT_EQ(r.a.state, st::wait);
    EXPECT_EQ(r.a.index, 0u);
    r.tick();
    r.tick();
    EXPECT_EQ(r.a.state, st::next);
    r.tick();
    EXPECT_EQ(r.a.state, st::logo);
}

// The synthetic logo: d 128, e 300, f 110, g 641, l (641 + 39) / 2 = 340, t 256 + 641 - 340.
TEST(AttractLogo, PhasesMoveThePiecesFivePixelsATick) {
    Screen r{art_of({logo, photo, title})};
    struct Row {
        int tick;  // 0: the entry's tick
        std::uint8_t phase;
        std::int16_t x17, x18, y, x13, y13;
    };
    // Slots 17 and 18 rest at 84 and 212, slot 13 at 340. On tick 111 slot 17 is at 641 - 555 =
    // 86; another 5 would pass 84, so it stops there. Leaving takes it from 84 to -256 in 68
    // ticks, and the way back takes 68 again, from tick 260 to 328. The last ride would reach 84 +
    // 112 * 5 = 644 on tick 460 and stops at 641.
    const Row rows[] = {
        {0, 0, 641, 769, 300, 897, 110},    {10, 0, 591, 719, 300, 847, 110},
        {111, 0, 86, 214, 300, 342, 110},   {112, 1, 84, 212, 300, 340, 110},
        {131, 1, 84, 212, 300, 340, 110},   {132, 2, 84, 212, 300, 340, 110},
        {133, 2, 79, 207, 300, 340, 110},   {200, 3, -256, -128, 300, 340, 110},
        {201, 3, 2048, 2048, 318, 340, 110}, {260, 4, 2048, 2048, 318, 340, 110},
        {261, 4, -251, -123, 300, 340, 110}, {328, 5, 84, 212, 300, 340, 110},
        {348, 6, 84, 212, 300, 340, 110},   {349, 6, 89, 217, 300, 345, 110},
        {460, 7, 641, 769, 300, 897, 110},  {465, 7, 641, 769, 300, 897, 110},
    };
    std::vector<int> chimes;
    int tick = 0;
    for (const Row& row : rows) {
        // Tick 0 is a step too, so reaching row n takes n + 1 steps in all, and the rows must be
        // in rising order.
        while (tick <= row.tick) {
            r.tick();
            for (std::uint32_t s : r.sounds) {
                EXPECT_EQ(s, 0x2A0000u);
                chimes.push_back(tick);
            }
            ++tick;
        }
        const auto& s = r.layer.slots;
        EXPECT_EQ(r.a.state, st::logo) << row.tick;
        EXPECT_EQ(r.a.logo_phase, row.phase) << row.tick;
        EXPECT_EQ(s[17].x, row.x17) << row.tick;
        EXPECT_EQ(s[18].x, row.x18) << row.tick;
        EXPECT_EQ(s[17].y, row.y) << row.tick;
        EXPECT_EQ(s[18].y, row.y) << row.tick;
        EXPECT_EQ(s[13].x, row.x13) << row.tick;
        EXPECT_EQ(s[13].y, row.y13) << row.tick;
    }
    // One sound as phase 2 begins and one as the pieces are back at rest.
    EXPECT_EQ(chimes, (std::vector<int>{132, 328}));
    r.tick();  // 466: the logo ends
    EXPECT_EQ(r.a.state, st::wait);
    for (std::size_t s : {13, 17, 18}) EXPECT_EQ(r.layer.slots[s], kHiddenSlot);
    EXPECT_FALSE(r.a.skipped);
    r.tick();
    r.tick();
    EXPECT_EQ(r.a.current, 1u) << "the script goes on after the logo";
}

// Before phase 4 a confirm jumps to phase 3, with the pieces parked at x 2048, and the logo goes
// on. From phase 4 it ends the logo and sets the skip. On tick 132 the confirm takes the place of
// that tick's sound, so none is heard; by tick 150 it has already played.
TEST(AttractLogo, ConfirmByPhase) {
    const struct {
        int tick;  // the tick confirm is pressed on
        std::uint8_t phase;   // after it
        std::uint8_t state;
        bool skipped;
        std::size_t chimes;   // heard up to and with that tick
    } cases[] = {
        {10, 3, st::logo, false, 0},  {120, 3, st::logo, false, 0}, {132, 3, st::logo, false, 0},
        {150, 3, st::logo, false, 1}, {230, 3, st::logo, false, 1}, {300, 4, st::wait, true, 1},
        {340, 5, st::wait, true, 2},  {400, 6, st::wait, true, 2},  {464, 7, st::wait, true, 2},
    };
    for (const auto& c : cases) {
        Screen r{art_of({logo, photo, title})};
        std::size_t chimes = 0;
        for (int t = 0; t <= c.tick; ++t) {
            r.tick(t == c.tick);
            chimes += r.sounds.size();
        }
        EXPECT_EQ(r.a.state, c.state) << c.tick;
        EXPECT_EQ(r.a.logo_phase, c.phase) << c.tick;
        EXPECT_EQ(r.a.skipped, c.skipped) << c.tick;
        EXPECT_EQ(chimes, c.chimes) << c.tick;
        // Tick 230 is left out because phase 3 is already running then, so the confirm does not
        // enter it from an earlier phase.
        if (c.state == st::logo && c.tick < 200) {
            EXPECT_EQ(r.a.timer, 1) << "a restart leaves the count at 1";
            EXPECT_EQ(r.layer.slots[17].x, 2048);
        }
    }
}

// Bit 0x40 of save byte 7 changes the left piece to 1078 and bit 0x80 the right one. The lower six
// bits do not count: 0x3F leaves both at 1075, and 0xC1 changes both.
TEST(AttractLogo, PiecesByTheSavesDifficultyBits) {
    const struct {
        std::uint8_t byte7;
        std::int16_t left, right;
    } cases[] = {{0x3F, 1075, 1075}, {0x40, 1078, 1075}, {0x80, 1075, 1078}, {0xC1, 1078, 1078}};
    for (const auto& c : cases) {
        Screen r{art_of({logo, photo, title})};
        SaveImage save{};
        save[7] = c.byte7;
        r.difficulty = save_difficulty(save);
        r.tick();
        EXPECT_EQ(r.layer.slots[17].tbl, c.left);
        EXPECT_EQ(r.layer.slots[18].tbl, c.right);
        EXPECT_EQ(r.layer.slots[13].tbl, 352);
        EXPECT_EQ(r.layer.slots[13].pal, 11);
        EXPECT_EQ(r.layer.slots[17].pal, 4);
    }
}

// The first number of the answer is a stage. The search starts at the index and stops at the first
// title or demo entry, so from index 0 the title hides the demos after it. It does not wrap round:
// from index 3 of the shorter script the title at 2 is not found.
TEST(Attract, UpcomingDemo) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> script;
        std::uint8_t state;
        std::uint64_t index;
        bool skipped;
        std::pair<std::uint32_t, std::uint8_t> expected;
    };
    const std::vector<std::uint32_t> s{logo, photo, title, choose_demo, demo, demo_five};
    const Case cases[] = {
        {"title ahead", s, st::next, 0, false, {1, 1}},
        {"title ahead after a skip", s, st::photo, 1, true, {1, 2}},
        {"the stage the choice would make", s, st::next, 3, false, {6, 0}},
        {"the stage already chosen", s, st::next, 4, false, {9, 0}},
        {"demo five", s, st::next, 5, false, {5, 0}},
        {"past the script", s, st::next, 6, false, {0, 2}},
        {"nothing ahead", {logo, photo, title, photo}, st::next, 3, false, {0, 2}},
        {"leaving", s, st::leaving, 0, false, {0, 2}},
        {"demo running", s, st::demo, 0, false, {0, 2}},
        {"title screen", s, st::title, 0, false, {0, 2}},
        {"cleared", s, st::cleared, 0, false, {0, 2}},
    };
    for (const Case& c : cases) {
        const AttractArt art = art_of(c.script);
        Attract a;
        a.state = c.state;
        a.index = c.index;
        a.skipped = c.skipped;
        // Two sources to tell apart: with the choice still ahead the answer is demo_stage(3) = 6,
        // and past the choice it is the stored 9.
        a.cycle = 3;
        a.demo_stage = 9;
        EXPECT_EQ(Attract::upcoming_demo(a, art), c.expected) << c.name;
    }
}

TEST(Attract, ResumeAfterCleared) {
    Screen r{art_of({logo, photo, title, cleared, photo})};
    r.cleared = true;
    r.a.index = 3;
    ASSERT_EQ(r.tick().code, 1);
    r.layer.slots[16].tbl = 3;

    // Both answers start from the same cleared state. True goes back from entry 3 to entry 2 with
    // the skip set, so the title fades follow; false goes on to entry 4 and leaves the cycle and
    // the slots alone.
    Screen again = r;
    Attract::resume_after_cleared(again.a, true, again.layer);
    EXPECT_EQ(again.a.state, st::wait);
    EXPECT_EQ(again.a.timer, 2);
    EXPECT_EQ(again.a.index, 2u);
    EXPECT_TRUE(again.a.skipped);
    EXPECT_EQ(again.a.cycle, 1u);
    EXPECT_EQ(again.layer.slots[16], kHiddenSlot);

    Screen on = r;
    Attract::resume_after_cleared(on.a, false, on.layer);
    EXPECT_EQ(on.a.state, st::next);
    EXPECT_EQ(on.a.index, 4u);
    EXPECT_EQ(on.a.cycle, 0u);
    EXPECT_EQ(on.layer.slots[16].tbl, 3);

    // Outside state 9 nothing changes.
    Attract other;
    // Passing true to a state that must be ignored is the stronger check, since it would move the
    // index from 5 to 2.
    other.state = st::demo;
    other.index = 5;
    const Attract before = other;
    Attract::resume_after_cleared(other, true, r.layer);
    EXPECT_EQ(other, before);
}

}  // namespace
}  // namespace vantrel::front
