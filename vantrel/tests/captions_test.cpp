/*
 * Checks how lettering is measured from sprite art, how that measurement becomes an English text
 * box, and how a HUD shows caption, banner and landmark lines with it. The measured style feeds
 * the caption formatter, and the HUD keeps either the resulting text or three sprite numbers in
 * each line. Showing a line places its slots at once, while the art and text appear only through
 * later ticks, after a delay. Slots 54 to 56 belong to the caption, 57 to 59 to the banner, 60 and
 * 61 to the landmark. The fixtures use distinct number ranges, so a wrong sprite reveals which
 * table it came from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/english/captions/captions.hpp"
#include "vantrel/testkit/lettering_art.hpp"

namespace vantrel::captions {
namespace {

using sprites::Slot;
using sprites::SpriteLayer;
using sprites::WidgetKind;
using test::Art;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The state in which a finished or unused slot is expected: the keep flag set and the rest at its
// defaults, so neither art nor an old position may linger.
Slot hidden_kept() {
    Slot s;
    s.keep = true;
    return s;
}

// A slot as the show methods leave it. The art number defaults to −1 because showing a line only
// positions its slots; a tick fills in the art once the delay has run out. Palette 4 and layer 3
// are the same values the text styles and widgets are checked for.
Slot placed(std::int16_t x, std::int16_t y, std::int16_t tbl = -1) {
    Slot s;
    s.x = x;
    s.y = y;
    s.tbl = tbl;
    s.pal = 4;
    s.layer = 3;
    s.keep = true;
    return s;
}

// ---------------------------------------------------------------------------------------------
// measure_lettering

// A solid block of lettering (the "#" glyph) whose picture is exactly 48 × 64, three by four
// whole tiles, so the bank adds no padding to its border: the fill is 40 × 56 pixels and the
// one-pixel outline ring 196.
testkit::LetteringArt block(testkit::LetteringBackdrop backdrop, std::optional<testkit::DrawnRing> outline) {
    // A margin of 4 on each side turns the 40 × 56 fill into 48 × 64. The ring is 42 × 58 less the
    // fill, 2436 − 2240 = 196 pixels, and stays inside the margin, so its index never reaches the
    // picture's border, where the backdrop is looked for.
    testkit::LetteringSpec spec;
    spec.text = "#";
    spec.stroke = 8;
    spec.margin = 4;
    spec.style.fill = 5;
    spec.style.outline = outline;
    spec.backdrop = backdrop;
    return testkit::draw_lettering(spec);
}

// Puts the art into entry 2 of an otherwise empty bank of four and measures it there, so the id
// passed on is neither the first nor the last entry.
std::optional<LetteringStyle> measure_drawn(const testkit::LetteringArt& art) {
    auto bank = test::empty_bank(4);
    test::put_art(bank, 2, art.pixels, art.width, art.height);
    return measure_lettering(bank, 2);
}

// The expected size is three quarters of the rows the ink spans, 56 × 0.75 = 42, while the height
// is that of the whole picture, 64. The ring of index 7 is reported only where there is no
// backdrop. On a two-colour backdrop one index is chosen, and the other is not reported as a
// second colour either.
TEST(MeasureLettering, DrawnLetteringGivesItsColoursBackdropAndSize) {
    using testkit::BackdropKind;
    struct Case {
        const char* name;
        testkit::LetteringBackdrop backdrop;
        std::optional<testkit::DrawnRing> outline;
        LetteringStyle expected;
    };
    const Case cases[] = {
        {"transparent, outlined: the ring is the second colour",
         {BackdropKind::Transparent, 0, 0}, testkit::DrawnRing{7, 1}, {42.0f, 64.0f, 5, true, 7, false, 0}},
        {"transparent, plain", {BackdropKind::Transparent, 0, 0}, std::nullopt, {42.0f, 64.0f, 5, false, 0, false, 0}},
        {"solid plate: the backdrop, and no second colour beside it",
         {BackdropKind::Solid, 9, 0}, testkit::DrawnRing{7, 1}, {42.0f, 64.0f, 5, false, 0, true, 9}},
        // The border holds as many 9s as 10s: the higher index wins, whichever comes first.
        {"dither 9/10 ties on the border", {BackdropKind::Dither, 9, 10}, testkit::DrawnRing{7, 1},
         {42.0f, 64.0f, 5, false, 0, true, 10}},
        {"dither 10/9 ties on the border", {BackdropKind::Dither, 10, 9}, testkit::DrawnRing{7, 1},
         {42.0f, 64.0f, 5, false, 0, true, 10}},
        {"stripes 12/3 tie too", {BackdropKind::Stripes, 12, 3}, std::nullopt, {42.0f, 64.0f, 5, false, 0, true, 12}},
    };
    for (const Case& c : cases) {
        const auto art = block(c.backdrop, c.outline);
        ASSERT_EQ(art.width, 48u) << c.name;
        ASSERT_EQ(art.height, 64u) << c.name;
        const auto style = measure_drawn(art);
        ASSERT_TRUE(style) << c.name;
        EXPECT_EQ(*style, c.expected) << c.name;
    }
}

// The half is counted over border pixels that hold ink of whatever index, not over one index's
// share: in the dithers above each index has just half of the border and a backdrop is still
// found. Here the top row gives 16 pixels and the left column 14 more, together 30; the single
// pixel on the right edge makes 31.
TEST(MeasureLettering, BackdropNeedsMoreThanHalfOfTheBorderInk) {
    // A 16 × 16 art has 60 border pixels. Ink 5 in the middle, border pixels of index 3.
    struct Case {
        const char* name;
        Art art;
        bool has_backdrop;
    };
    // The middle square is 4 × 4, so index 5 has 16 pixels against 30 or 31 of index 3. Which of
    // them becomes the ink therefore depends on whether 3 was taken out as the backdrop first.
    const auto base = [] { return Art{16, 16}.box(6, 6, 10, 10, 5); };
    const Case cases[] = {
        {"30 of 60: half is not enough", base().box(0, 0, 16, 1, 3).box(0, 1, 1, 15, 3), false},
        {"31 of 60", base().box(0, 0, 16, 1, 3).box(0, 1, 1, 15, 3).box(15, 7, 16, 8, 3), true},
    };
    for (const Case& c : cases) {
        auto bank = test::empty_bank(2);
        test::put_art(bank, 1, c.art);
        const auto style = measure_lettering(bank, 1);
        ASSERT_TRUE(style) << c.name;
        EXPECT_EQ(style->has_backdrop, c.has_backdrop) << c.name;
        if (c.has_backdrop) {
            EXPECT_EQ(style->backdrop, 3) << c.name;
        }
        // 16 pixels of 5 outnumber the 3s only without the backdrop, where 3 is second.
        EXPECT_EQ(style->ink, c.has_backdrop ? 5 : 3) << c.name;
    }
}

// Both squares hold 16 pixels, so the count alone can't decide. Ties between lettering colours go
// to the lower index, the opposite of ties between backdrop colours. The size follows the ink's
// own rows, 4 × 0.75 = 3, and ignores the rows of index 9 and the stray pixel of 6.
TEST(MeasureLettering, ColoursTieToTheLowerIndexAndTheSizeSpansTheInkRows) {
    auto bank = test::empty_bank(2);
    // Index 9 on rows 2..5 and index 4 on rows 8..11, the same count each; a single pixel of 6
    // lies on row 14. The ink is 4 (the lower index), which spans four rows.
    Art art{16, 16};
    art.box(2, 2, 6, 6, 9).box(8, 8, 12, 12, 4).box(1, 14, 2, 15, 6);
    test::put_art(bank, 1, art);
    const auto style = measure_lettering(bank, 1);
    ASSERT_TRUE(style);
    EXPECT_EQ(style->ink, 4);
    EXPECT_TRUE(style->has_second);
    EXPECT_EQ(style->second, 9);
    EXPECT_EQ(style->size, 3.0f);
    EXPECT_EQ(style->height, 16.0f);
}

// Id 0x8001 is entry 1 with the top bit set; that entry can be measured, as the last check proves,
// so the bit alone must cause the refusal. The bank has entries 0 to 2, which makes 3 the first id
// past the end.
TEST(MeasureLettering, NoneWithoutArtOrInk) {
    auto bank = test::empty_bank(3);
    test::put_art(bank, 1, Art{16, 16}.box(4, 4, 8, 8, 5));
    test::put_art(bank, 2, Art{16, 16}.box(0, 0, 16, 16, 9));  // all backdrop, no lettering
    struct Case {
        const char* name;
        std::uint16_t id;
    };
    const Case cases[] = {
        {"the top bit of a measurable id", 0x8001},
        {"an id past the entries", 3},
        {"an entry without tiles", 0},
        {"only the backdrop's index", 2},
    };
    for (const Case& c : cases) EXPECT_FALSE(measure_lettering(bank, c.id)) << c.name;
    EXPECT_TRUE(measure_lettering(bank, 1));
}

// ---------------------------------------------------------------------------------------------
// Captions

Captions hand_captions() {
    // Templates are indexed by kind, 0 to 6, and names by station, of which only station 0 has
    // one. Style 0 serves captions and style 1 banners; they differ in size, height, ink and
    // second colour, so a mix-up of the two shows in the result.
    Captions c;
    c.templates = {"Clear {name}", "Reduce {name}", "Caution {name}", "Restrict {name}", "Passing {name}",
                   "Stopping at {name}", "{name}"};
    c.names = {{0, "Alpha"}};
    c.styles[0] = {12.0f, 16.0f, 5, false, 0, false, 0};
    c.styles[1] = {9.0f, 32.0f, 6, true, 7, false, 0};
    return c;
}

// The replacement covers every full placeholder, and a template without one is valid and passes
// unchanged. Text that merely resembles a placeholder, such as a wrong name or a missing closing
// brace, is kept as it stands and is no error.
TEST(CaptionsFormat, TemplatesTakeTheNameAsOftenAsTheyAskForIt) {
    struct Case {
        std::string templ;
        std::string text;
    };
    const Case cases[] = {
        {"Stop", "Stop"},
        {"Stop at {name}", "Stop at Alpha"},
        {"{name}, {name}!", "Alpha, Alpha!"},
        {"{nam}{name", "{nam}{name"},
    };
    Captions c = hand_captions();
    for (const Case& k : cases) {
        c.templates[5] = k.templ;
        const auto w = c.format(0, 5, 0, {0, 0, 640, 0}, true);
        ASSERT_TRUE(w) << k.templ;
        EXPECT_EQ(w->text, k.text);
    }
}

// Each refusal changes one thing: station 1 has no name, kind 7 lies past the last template, and
// kind 4 has had its template removed. The final call shows that the same captions still format a
// kind that is present.
TEST(CaptionsFormat, NoneForAMissingNameKindOrTemplate) {
    Captions c = hand_captions();
    c.templates[4].reset();
    EXPECT_FALSE(c.format(1, 5, 0, {}, true)) << "no name for the station";
    EXPECT_FALSE(c.format(0, 7, 0, {}, true)) << "kind above 6";
    EXPECT_FALSE(c.format(0, 4, 0, {}, true)) << "no template";
    EXPECT_TRUE(c.format(0, 6, 0, {}, true));
}

// Only the position and width of the given box are used; the height comes from the style. For
// style 1 the box {40, 100, 560} with height 32 becomes {39, 99, 562, 34}, which leaves room for
// the one-pixel outline. The last argument chooses centring, and the style index also selects the
// font.
TEST(CaptionsFormat, BoxAndStyleComeFromTheMeasuredLettering) {
    Captions c = hand_captions();
    c.styles[0].has_backdrop = true;
    c.styles[0].backdrop = 11;
    c.fonts = {FontChoice::Body, FontChoice::Display};

    // Style 0: no second colour, so no pad; the given height 99 is not used.
    const auto plain = c.format(0, 6, 0, {40, 100, 560, 99}, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->box, (std::array<float, 4>{40, 100, 560, 16}));
    const sprites::TextStyle& p = plain->style;
    EXPECT_EQ(p.size, 12.0f);
    EXPECT_EQ((std::pair(p.palette, p.colour)), (std::pair<std::uint8_t, std::uint8_t>(4, 5)));
    EXPECT_EQ(p.outline, 0);
    EXPECT_EQ((std::tuple(p.backing, p.backing_palette, p.backing_colour)), (std::tuple<int, int, int>(1, 4, 11)));
    EXPECT_EQ(p.vertical, 0);
    EXPECT_EQ(p.display_font, 0);
    EXPECT_EQ(p.align, 0);

    // Style 1: a second colour widens the box by a pixel each side and outlines in it.
    const auto outlined = c.format(0, 6, 1, {40, 100, 560, 0}, true);
    ASSERT_TRUE(outlined);
    EXPECT_EQ(outlined->box, (std::array<float, 4>{39, 99, 562, 34}));
    const sprites::TextStyle& o = outlined->style;
    EXPECT_EQ(o.size, 9.0f);
    EXPECT_EQ((std::pair(o.palette, o.colour)), (std::pair<std::uint8_t, std::uint8_t>(4, 6)));
    EXPECT_EQ((std::tuple(o.outline, o.outline_palette, o.outline_colour)), (std::tuple<int, int, int>(1, 4, 7)));
    EXPECT_EQ(o.backing, 0);
    EXPECT_EQ(o.display_font, 1);
    EXPECT_EQ(o.align, 1);
}

// Names are looked up by the first id of each station: 20 and 24 have texts, 22 has none, so
// station 1 is left out without failing the whole. The text under 21, a banner id, must not be
// taken. Sizes follow the ink rows, 8 × 0.75 = 6 and 12 × 0.75 = 9. If either word can't be
// measured, there are no captions at all.
TEST(CaptionsMake, NamesFromTheSpriteTextsAndNoneWithoutStationLettering) {
    auto bank = test::empty_bank(40);
    test::put_art(bank, 30, Art{16, 16}.box(2, 2, 14, 10, 5));
    test::put_art(bank, 31, Art{32, 16}.box(2, 2, 30, 14, 6).box(0, 0, 1, 1, 8));
    const std::vector<CaptionStation> stations = {{20, 21, 10}, {22, 23, 10}, {24, 25, 10}};
    const std::map<std::uint16_t, std::string> texts = {{20, "Alpha"}, {24, "Gamma"}, {21, "banner name"}};
    const auto c = Captions::make(bank, stations, 30, 31, texts, hand_captions().templates,
                                  {FontChoice::Display, FontChoice::Body});
    ASSERT_TRUE(c);
    EXPECT_EQ(c->names, (std::map<std::size_t, std::string>{{0, "Alpha"}, {2, "Gamma"}}));
    EXPECT_EQ(c->styles[0], (LetteringStyle{6.0f, 16.0f, 5, false, 0, false, 0}));
    EXPECT_EQ(c->styles[1], (LetteringStyle{9.0f, 16.0f, 6, true, 8, false, 0}));
    EXPECT_EQ(c->fonts[0], FontChoice::Display);
    EXPECT_FALSE(Captions::make(bank, stations, 30, 32, texts, {}, {})) << "banner word without art";
    EXPECT_FALSE(Captions::make(bank, stations, 0x801e, 31, texts, {}, {})) << "caption word with the top bit";
}

// ---------------------------------------------------------------------------------------------
// CaptionHud

// Three stations: one with English, one with an odd name width and none, one of width 0.
CaptionHud hand_hud() {
    // Each station holds its caption name, its banner name and the name's width in pixels. Words
    // are numbered 100 plus the kind for captions and 110 plus the kind for banners. The base of
    // {10, 20} isn't zero, so a position that leaves it out, or adds it where it doesn't belong,
    // fails. An x of −1 in the caption position asks for centring.
    CaptionHud h;
    h.stations = {{20, 21, 96}, {22, 23, 33}, {24, 25, 0}};
    h.caption_pos = {-1, 100};
    h.base = {10, 20};
    h.caption_words = {100, 101, 102, 103, 104, 105, 106};
    h.caption_station = 30;
    h.banner_words = {110, 111, 112, 113, 114, 115, 116};
    h.banner_station = 31;
    h.captions = hand_captions();
    return h;
}

// Copies count slots starting at first, so a whole group can be compared at once. The range must
// lie inside the layer's slots, as nothing here checks it.
std::vector<Slot> slots_of(const SpriteLayer& layer, std::size_t first, std::size_t count) {
    return {layer.slots.begin() + static_cast<std::ptrdiff_t>(first),
            layer.slots.begin() + static_cast<std::ptrdiff_t>(first + count)};
}

// std::get throws std::bad_variant_access when the widget isn't text, which makes a test fail
// instead of reading the wrong kind.
const WidgetKind::Text& text_of(const sprites::Widget& w) { return std::get<WidgetKind::Text>(w.kind.value); }

// The slots run from left to right as name, a 32-pixel station word and the kind's word, so the
// second starts at X plus the name width and the third 32 further on. A fixed position is taken as
// it is, without the base or the 24 added to a centred Y. The text box starts from the caption
// position too and takes its height of 16 from style 0.
TEST(CaptionHud, ShowCaptionPlacesItsSlotsAndLine) {
    struct Case {
        const char* name;
        CaptionPoint caption_pos;
        std::size_t station;
        std::uint32_t kind_bits;
        std::int16_t x, y;
        std::int16_t name_width;
        std::optional<std::string> text;  // the English, none when the sprites show
        std::array<float, 4> text_box;
        std::uint32_t kind;
    };
    const Case cases[] = {
        // total 64 + 96 + 32 = 192: X = 10 + 320 − 96; Y = 100 + 20 + 24.
        {"centred pass", {-1, 100}, 0, 20, 234, 144, 96, "Passing Alpha", {0, 144, 640, 16}, 4},
        // kind bits & 5 = 5; total 64 + 33 + 32 = 129 halves to 64.
        {"odd sum, no English", {-1, 100}, 1, 0xff, 266, 144, 33, std::nullopt, {}, 5},
        // Bit 1 falls away: kind 0, the 128-pixel word; total 160.
        {"departure kind", {-1, 100}, 2, 2, 250, 144, 0, std::nullopt, {}, 0},
        {"fixed position", {100, 50}, 0, 4, 100, 50, 96, "Passing Alpha", {100, 50, 440, 16}, 4},
    };
    for (const Case& c : cases) {
        SpriteLayer layer;
        CaptionHud h = hand_hud();
        h.caption_pos = c.caption_pos;
        h.show_caption(layer, c.station, c.kind_bits, 77, 12.75f);
        EXPECT_EQ(slots_of(layer, 54, 3),
                  (std::vector<Slot>{placed(c.x, c.y), placed(c.x + c.name_width, c.y),
                                     placed(c.x + c.name_width + 32, c.y)}))
            << c.name;
        ASSERT_TRUE(h.lines[0]) << c.name;
        const CaptionLine& line = *h.lines[0];
        EXPECT_TRUE(h.active);
        EXPECT_EQ(line.mode, CaptionLine::Mode::Progress);
        // The progress of 12.75 loses its fraction when it becomes the line's start. The length is
        // stored as given, and the delay of 6 is what later ticks count down before anything is
        // drawn.
        EXPECT_EQ(line.start, 12);
        EXPECT_EQ(line.length, 77);
        EXPECT_EQ(line.delay, 6);
        if (c.text) {
            ASSERT_TRUE(line.english) << c.name;
            EXPECT_EQ(line.english->text, *c.text) << c.name;
            EXPECT_EQ(line.english->box, c.text_box) << c.name;
            EXPECT_EQ(line.english->style.align, c.caption_pos.x < 0 ? 1 : 0) << c.name;
            // With English present, all three sprites are −1, so the original lettering can't be
            // drawn beneath the text. The slots are still positioned as if the sprites would show.
            EXPECT_EQ(line.sprites, (std::array<std::int16_t, 3>{-1, -1, -1})) << c.name;
        } else {
            EXPECT_FALSE(line.english) << c.name;
            const auto& st = h.stations[c.station];
            EXPECT_EQ(line.sprites, (std::array<std::int16_t, 3>{static_cast<std::int16_t>(st.caption_name), 30,
                                                                 static_cast<std::int16_t>(100 + c.kind)}))
                << c.name;
        }
    }
}

TEST(CaptionHud, ShowCaptionOutsideTheStationListDoesNothing) {
    SpriteLayer layer;
    // The station list has indices 0 to 2, so 3 is the first one outside it. The art number 9 acts
    // as a marker: the call must return before it touches the slots, the line or the active flag.
    layer.slots[54].tbl = 9;
    CaptionHud h = hand_hud();
    h.show_caption(layer, 3, 4, 10, 0);
    EXPECT_EQ(layer.slots[54].tbl, 9);
    EXPECT_FALSE(h.lines[0]);
    EXPECT_FALSE(h.active);
}

// The conversion cuts toward zero, so −0.9 gives 0 and not −1. NaN gives 0, and values beyond 32
// bits stop at the nearest limit, where a plain cast would be undefined behaviour. All three show
// methods are run, as each of them stores a start.
TEST(CaptionHud, ProgressAsStartSaturates) {
    struct Case {
        float progress;
        std::int32_t start;
    };
    const Case cases[] = {
        {nan, 0}, {-0.9f, 0}, {99.9f, 99}, {1e10f, std::numeric_limits<std::int32_t>::max()},
        {-1e10f, std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        SpriteLayer layer;
        CaptionHud h = hand_hud();
        h.show_caption(layer, 0, 4, 10, c.progress);
        h.show_banner(layer, 0, 16, 10, 0, c.progress);
        h.landmarks[0] = {40, 16};
        h.show_landmark(layer, 0, 10, c.progress);
        for (const auto& line : h.lines) {
            ASSERT_TRUE(line);
            EXPECT_EQ(line->start, c.start) << c.progress;
        }
    }
}

// The total is word, gap and name, and half of it, rounded down, is taken from 330, which is the
// base x of 10 plus 320. Restrict leaves the gap out of the total only: its slots still step by 33
// and then 32. For the bare name the line keeps sprite 31, though slot 58 isn't placed. A kind
// above 6 keeps its layout but has −1 as its word.
TEST(CaptionHud, ShowBannerLaysOutByKind) {
    struct Case {
        const char* name;
        std::size_t station;
        std::uint32_t kind_bits;
        std::int32_t y_offset;
        std::vector<Slot> slots;
        std::array<std::int16_t, 3> sprites;  // with the station of no English
    };
    // Y = 20 + 100 + 40.
    const Case cases[] = {
        // total 128 + 32 + 33 = 193 → X = 330 − 96.
        {"departure clear", 1, 0, 100, {placed(234, 160), placed(267, 160), placed(299, 160)}, {23, 31, 110}},
        // Restrict: no gap, 32 pixels narrower: total 161 → X = 330 − 80.
        {"restrict", 1, 3, 100, {placed(250, 160), placed(283, 160), placed(315, 160)}, {23, 31, 113}},
        // Only the low four bits count: 0x26 & 15 = 6, the bare name: slot 59 takes the word
        // place and 58 stays off-screen.
        {"name only", 1, 0x26, 100, {placed(266, 160), hidden_kept(), placed(299, 160)}, {23, 31, 116}},
        // Kind 9 has no word sprite and the 64-pixel width.
        {"kind above 6", 1, 9, -40, {placed(266, 20), placed(299, 20), placed(331, 20)}, {23, 31, -1}},
    };
    for (const Case& c : cases) {
        SpriteLayer layer;
        CaptionHud h = hand_hud();
        h.show_banner(layer, c.station, c.kind_bits, 5, c.y_offset, 0);
        EXPECT_EQ(slots_of(layer, 57, 3), c.slots) << c.name;
        ASSERT_TRUE(h.lines[1]) << c.name;
        EXPECT_FALSE(h.lines[1]->english) << c.name;
        EXPECT_EQ(h.lines[1]->sprites, c.sprites) << c.name;
    }
}

// Kind 5 of station 0 has a name and a template, so the banner carries text and its sprites are
// all −1, as with captions. The Y before padding is 20 + 100 + 40 = 160.
TEST(CaptionHud, BannerEnglishIsCentredInItsBox) {
    SpriteLayer layer;
    CaptionHud h = hand_hud();
    h.show_banner(layer, 0, 5, 5, 100, 0);
    ASSERT_TRUE(h.lines[1] && h.lines[1]->english);
    // Style 1 has a second colour: the box (base.x + 40, Y, 560) grows by a pixel each side.
    EXPECT_EQ(h.lines[1]->english->box, (std::array<float, 4>{49, 159, 562, 34}));
    EXPECT_EQ(h.lines[1]->english->text, "Stopping at Alpha");
    EXPECT_EQ(h.lines[1]->english->style.align, 1);
    EXPECT_EQ(h.lines[1]->sprites, (std::array<std::int16_t, 3>{-1, -1, -1}));
}

// The number of ticks after which the banner line is gone.
int ticks_until_gone(CaptionHud& h, SpriteLayer& layer, float progress_step) {
    // Progress advances before each tick, so tick t sees t times the step. The result counts from
    // 1 and is the tick that removed the line; −1 means it was still there after 999 ticks, which
    // keeps a line that never ends from hanging the test.
    float progress = 0;
    for (int t = 1; t < 1000; ++t) {
        progress += progress_step;
        h.tick(layer, false, progress);
        if (!h.lines[1]) return t;
    }
    return -1;
}

// Bit 4 of the kind bits, value 16, selects how a banner ends. Clear, its length counts ticks and
// progress plays no part; set, its length is a distance in progress measured from the start value.
TEST(CaptionHud, BannerModeByBitFour) {
    {
        // A countdown of n stays n + 1 ticks after its 6-tick delay.
        for (int n : {0, 3}) {
            SpriteLayer layer;
            CaptionHud h = hand_hud();
            h.show_banner(layer, 1, 0, n, 100, 0);
            EXPECT_EQ(h.lines[1]->mode, CaptionLine::Mode::Countdown);
            // For n = 3 the six delay ticks are followed by four ticks with the line shown, and
            // the next one, the eleventh, removes it. For n = 0 it is the eighth. Removal must
            // also give back the banner's three slots, which is checked next.
            EXPECT_EQ(ticks_until_gone(h, layer, 0), 6 + n + 2) << n;
            EXPECT_EQ(slots_of(layer, 57, 3), (std::vector<Slot>(3, hidden_kept()))) << n;
        }
    }
    {
        // Progress-limited: it stays while the progress has advanced by less than 10.
        SpriteLayer layer;
        CaptionHud h = hand_hud();
        h.show_banner(layer, 1, 16, 10, 100, 0);
        EXPECT_EQ(h.lines[1]->mode, CaptionLine::Mode::Progress);
        // Progress 1, 2, … at ticks 1, 2, …: the first tick at which 10 > p − 0 fails is 10.
        EXPECT_EQ(ticks_until_gone(h, layer, 1.0f), 10);
    }
}

// The caption and the banner run side by side, one with text and the other with sprites. Six ticks
// draw nothing, and the seventh is the first to give the banner slots their art or push a widget.
// The caption's slots keep −1 throughout, because its text replaces them.
TEST(CaptionHud, TickDrawsSpritesOrEnglishAfterTheDelay) {
    SpriteLayer layer;
    layer.anchors[54] = 2;
    CaptionHud h = hand_hud();
    h.show_caption(layer, 0, 4, 100, 0);  // English
    h.show_banner(layer, 1, 0, 50, 100, 0);  // no English: the sprites
    for (int t = 0; t < 6; ++t) h.tick(layer, false, 0);
    EXPECT_TRUE(layer.widgets.empty());
    EXPECT_EQ(layer.slots[57].tbl, -1);
    h.tick(layer, false, 0);
    EXPECT_EQ(slots_of(layer, 54, 3), (std::vector<Slot>{placed(234, 144), placed(330, 144), placed(362, 144)}));
    EXPECT_EQ(layer.slots[57].tbl, 23);
    EXPECT_EQ(layer.slots[58].tbl, 31);
    EXPECT_EQ(layer.slots[59].tbl, 110);
    ASSERT_EQ(layer.widgets.size(), 1u);
    const sprites::Widget& w = layer.widgets[0];
    EXPECT_EQ(w.layer, 3);
    EXPECT_EQ(w.anchor, 2) << "the first slot's anchor";
    // Drawing sets the layer's current anchor to that of slot 54 for the text widget, and must put
    // it back, or widgets pushed afterwards would inherit 2.
    EXPECT_EQ(layer.anchor, 0) << "restored";
    EXPECT_EQ(text_of(w).text, "Passing Alpha");
    EXPECT_EQ(w.box, (std::array<float, 4>{0, 144, 640, 16}));

    // Hidden: the slots lose their art and nothing is pushed; the lines stay.
    layer.clear();
    h.tick(layer, true, 0);
    EXPECT_TRUE(layer.widgets.empty());
    EXPECT_EQ(layer.slots[57].tbl, -1);
    EXPECT_TRUE(h.lines[0] && h.lines[1]);
}

// The approach moves from state 0 to 4. A lead of 50 shows the caption, with length distance −
// mark − 150; a distance within 150 of the mark shows the banner for 100; a position down to mark
// + 50 shows the caption again for 255; and mark − 10 ends the walk without a line. State 4 is
// final: even a lead of 100 doesn't start it again.
TEST(CaptionHud, StepApproachWalksItsStates) {
    struct Step {
        ApproachInput in;
        std::uint8_t approach;  // after the step
        int line;               // the line the step shows (0 caption, 1 banner), −1 none
        std::int32_t length;
    };
    // mark 1000; each step first fails its threshold by a little, then meets it.
    const auto in = [](float lead, float pos, std::int32_t dist) {
        return ApproachInput{std::size_t{1}, lead, pos, dist, 1000, true, 3.0f};
    };
    const Step steps[] = {
        {in(49.9f, 5000, 4000), 0, -1, 0},
        {in(50.0f, 5000, 4000), 1, 0, 4000 - 1000 - 150},
        {in(0, 5000, 1151), 1, -1, 0},
        {in(0, 5000, 1150), 2, 1, 100},
        {in(0, 1050.5f, 0), 2, -1, 0},
        {in(0, 1050.0f, 0), 3, 0, 255},
        {in(0, 990.5f, 0), 3, -1, 0},
        {in(0, 990.0f, 0), 4, -1, 0},
        {in(100, 0, 0), 4, -1, 0},
    };
    SpriteLayer layer;
    CaptionHud h = hand_hud();
    int k = 0;
    for (const Step& s : steps) {
        // Lines from the previous step are dropped so that each check sees only what this step
        // showed. The approach state isn't reset, since the steps build on one another.
        h.lines = {};
        h.step_approach(layer, s.in);
        EXPECT_EQ(h.approach, s.approach) << "step " << k;
        for (int n = 0; n < 2; ++n) EXPECT_EQ(h.lines[n].has_value(), n == s.line) << "step " << k;
        if (s.line >= 0 && h.lines[s.line]) {
            const CaptionLine& line = *h.lines[s.line];
            EXPECT_EQ(line.length, s.length) << "step " << k;
            // Kind bits stop | 20: the stop kind, progress-limited banners.
            EXPECT_EQ(line.sprites[2], s.line == 0 ? 105 : 115) << "step " << k;
            EXPECT_EQ(line.mode, CaptionLine::Mode::Progress) << "step " << k;
            if (s.line == 1) {
                EXPECT_EQ(layer.slots[57].y, 20 + 176 + 40);
            }
        }
        ++k;
    }
}

// Without a next station nothing happens, although the lead of 100 is past the threshold of 50,
// and the state stays 0. The second call can therefore still show the first caption; with the stop
// flag off the bits are 20, and 20 & 5 = 4 selects word 104.
TEST(CaptionHud, StepApproachNeedsANextStation) {
    SpriteLayer layer;
    CaptionHud h = hand_hud();
    h.step_approach(layer, {std::nullopt, 100, 0, 0, 0, false, 0});
    EXPECT_EQ(h.approach, 0);
    EXPECT_FALSE(h.lines[0]);
    // Without the stop flag the caption is the pass kind.
    h.step_approach(layer, {std::size_t{1}, 100, 0, 0, 0, false, 0});
    ASSERT_TRUE(h.lines[0]);
    EXPECT_EQ(h.lines[0]->sprites[2], 104);
}

// The aspect serves as the banner kind, with values of zero or below taken as 0: −2 gives word 110
// and 3 gives 113. The line ends by progress, 10 beyond where it started, and the vertical offset
// is 184.
TEST(CaptionHud, DepartureBannerTakesThePositiveAspect) {
    struct Case {
        std::int32_t aspect;
        std::int16_t word;
    };
    const Case cases[] = {{3, 113}, {0, 110}, {-2, 110}, {2, 112}};
    for (const Case& c : cases) {
        SpriteLayer layer;
        CaptionHud h = hand_hud();
        h.show_departure(layer, 1, c.aspect, 4.0f);
        ASSERT_TRUE(h.lines[1]);
        EXPECT_EQ(h.lines[1]->sprites[2], c.word) << c.aspect;
        EXPECT_EQ(h.lines[1]->mode, CaptionLine::Mode::Progress);
        EXPECT_EQ(h.lines[1]->length, 10);
        EXPECT_EQ(h.lines[1]->start, 4);
        EXPECT_EQ(layer.slots[57].y, 20 + 184 + 40);
    }
}

// Eight ticks take all three lines past their delay, and the length of 1000 is far from used up,
// so only the call to expire them can end them. They remain until the next tick, which removes
// them and clears slots 54 to 61 together.
TEST(CaptionHud, ExpireAllEndsEveryLineAtTheNextTick) {
    SpriteLayer layer;
    CaptionHud h = hand_hud();
    h.landmarks[0] = {40, 16};
    h.show_caption(layer, 0, 4, 1000, 0);
    h.show_banner(layer, 1, 0, 1000, 100, 0);
    h.show_landmark(layer, 0, 1000, 0);
    for (int t = 0; t < 8; ++t) h.tick(layer, false, 0);
    ASSERT_TRUE(h.lines[0] && h.lines[1] && h.lines[2]);
    h.expire_all();
    EXPECT_FALSE(h.active);
    h.tick(layer, false, 0);
    for (const auto& line : h.lines) EXPECT_FALSE(line);
    EXPECT_EQ(slots_of(layer, 54, 8), std::vector<Slot>(8, hidden_kept()));
}

// The progress stays at 0 and the length is 1000, so nothing but the cleared active flag can end
// the line. A line thus depends on the flag as well as on its own limit.
TEST(CaptionHud, ALineEndsWhenTheBlockIsNoLongerActive) {
    SpriteLayer layer;
    CaptionHud h = hand_hud();
    h.show_caption(layer, 0, 4, 1000, 0);
    for (int t = 0; t < 6; ++t) h.tick(layer, false, 0);
    h.active = false;
    h.tick(layer, false, 0);
    EXPECT_FALSE(h.lines[0]);
}

// ---------------------------------------------------------------------------------------------
// Landmarks

TEST(LandmarkLines, BoundsOfTheLetteringAndTheRecordsSkipped) {
    // Left and width are in pixels of the art, and bottom is the row just after the last ink:
    // columns 3 to 10 and rows 2 to 12 give 3, 8 and 13. The result is keyed by sprite id. Of the
    // records, only 40 and 41 have a name, art, lettering and a clear top bit; each of the others
    // lacks one of these.
    auto bank = test::empty_bank(50);
    test::put_art(bank, 40, Art{32, 16}.box(3, 2, 11, 13, 5));
    test::put_art(bank, 41, Art{16, 16}.box(0, 0, 16, 16, 9).box(4, 4, 8, 6, 5));
    test::put_art(bank, 42, Art{16, 16});  // no lettering
    std::array<LandmarkRecord, landmark_records> records{};
    for (auto& r : records) r = {0x8000 | 40, 10};  // top bit: no landmark, although 40 has a name
    records[3] = {40, 32};
    records[7] = {41, 16};
    records[8] = {42, 16};
    records[9] = {43, 16};  // no art
    records[10] = {44, 16};  // art, no name
    test::put_art(bank, 44, Art{16, 16}.box(0, 0, 4, 4, 5));
    const std::map<std::uint16_t, std::string> names = {
        {40, "River"}, {41, "Bridge"}, {42, "Road"}, {43, "Signal"}, {0x8000 | 40, "Hidden"}};
    const LandmarkLines lines = landmark_lines(bank, records, names);
    ASSERT_EQ(lines.size(), 2u);
    const LandmarkLine& river = lines.at(40);
    EXPECT_EQ(river.text, "River");
    EXPECT_EQ((std::tuple(river.left, river.width, river.bottom)), (std::tuple<int, int, int>(3, 8, 13)));
    EXPECT_EQ(river.style.ink, 5);
    // The plate's backdrop covers the whole art: its lettering spans all of it.
    const LandmarkLine& bridge = lines.at(41);
    EXPECT_EQ((std::tuple(bridge.left, bridge.width, bridge.bottom)), (std::tuple<int, int, int>(0, 16, 16)));
    EXPECT_TRUE(bridge.style.has_backdrop);
}

// Gives the HUD three landmarks, each a sprite id and a width. The records must be set before the
// English lines are built, because the lines are made from them. Id 42 has no name, so it remains
// a plate without text. The width of 33 is odd to show that halving rounds down.
CaptionHud landmark_hud(const sprites::SpriteBank& bank) {
    CaptionHud h = hand_hud();
    h.landmarks[0] = {40, 33};
    h.landmarks[1] = {41, 16};
    h.landmarks[2] = {42, 16};
    h.set_landmark_lines(landmark_lines(bank, h.landmarks, {{40, "River"}, {41, "Bridge"}}));
    return h;
}

// In entry 40 the two pixels of index 7 lie on row 13, just below the ink, so the bounds end at 14
// and include the second colour. Entry 41 is covered to its border by index 9, which makes that
// its backdrop.
sprites::SpriteBank landmark_bank() {
    auto bank = test::empty_bank(50);
    test::put_art(bank, 40, Art{48, 16}.box(3, 2, 11, 13, 5).box(3, 13, 5, 14, 7));  // ink 5, second 7
    test::put_art(bank, 41, Art{16, 16}.box(0, 0, 16, 16, 9).box(4, 4, 8, 6, 5));     // a solid plate of 9
    test::put_art(bank, 42, Art{16, 16}.box(2, 2, 6, 6, 5));                          // no English name
    return bank;
}

// The text is 8 high at scales 0 and 1, and 6.5 from 2 on. It stands below the plate's lettering,
// at 268 + 14 = 282, in a box 300 wide around the lettering's centre and 4.5 higher than the text
// size. Unlike a caption, a landmark keeps its own sprite, 40, next to the English.
TEST(CaptionHud, LandmarkLineSizeByCanvasMultiple) {
    struct Case {
        std::size_t scale;
        float size;
    };
    const Case cases[] = {{0, 8.0f}, {1, 8.0f}, {2, 6.5f}, {3, 6.5f}};
    const auto bank = landmark_bank();
    for (const Case& c : cases) {
        SpriteLayer layer;
        layer.scale = c.scale;
        CaptionHud h = landmark_hud(bank);
        h.show_landmark(layer, 0, 100, 0);
        // X = 10 + 320 − 33 / 2 (16), Y = 20 + 248.
        EXPECT_EQ(layer.slots[60], placed(314, 268));
        EXPECT_EQ(layer.slots[61], hidden_kept());
        ASSERT_TRUE(h.lines[2] && h.lines[2]->english) << c.scale;
        const TextWidget& w = *h.lines[2]->english;
        EXPECT_EQ(w.text, "River");
        // The lettering's columns 3..10 and bottom 14: centre 314 + 3 + 4.
        EXPECT_EQ(w.box, (std::array<float, 4>{321 - 150, 282, 300, c.size + 4.5f})) << c.scale;
        EXPECT_EQ(w.style.size, c.size);
        EXPECT_EQ((std::tuple(w.style.outline, w.style.outline_colour)), (std::tuple<int, int>(1, 7)));
        EXPECT_EQ(w.style.backing, 0);
        EXPECT_EQ(w.style.align, 1);
        EXPECT_FALSE(h.lines[2]->backdrop);
        EXPECT_EQ(h.lines[2]->sprites, (std::array<std::int16_t, 3>{40, -1, -1}));
        EXPECT_TRUE(h.active);
    }
}

// The strip continues the plate downward: it starts at 268 + 16 = 284, has the plate's 16-pixel
// width and the height of the text box, 8 + 4.5 = 12.5. It comes before the text in the widget
// list, and both use colour 9 of palette 4. The text is centred on 322 + 8 = 330.
TEST(CaptionHud, ASolidPlateGetsAStripOfItsBackdropUnderTheEnglish) {
    const auto bank = landmark_bank();
    SpriteLayer layer;
    CaptionHud h = landmark_hud(bank);
    h.show_landmark(layer, 1, 100, 0);
    for (int t = 0; t < 7; ++t) h.tick(layer, false, 0);
    // X = 330 − 8, Y = 268; the plate's ink spans columns 0..15 and ends on row 16.
    EXPECT_EQ(layer.slots[60], placed(322, 268, 41));
    EXPECT_EQ(layer.slots[61], hidden_kept());
    ASSERT_EQ(layer.widgets.size(), 2u);
    const auto& strip = layer.widgets[0];
    ASSERT_TRUE(std::holds_alternative<WidgetKind::Fill>(strip.kind.value));
    const auto& fill = std::get<WidgetKind::Fill>(strip.kind.value);
    EXPECT_EQ((std::pair(fill.palette, fill.colour)), (std::pair<std::uint8_t, std::uint8_t>(4, 9)));
    EXPECT_EQ(strip.box, (std::array<float, 4>{322, 284, 16, 12.5f}));
    EXPECT_EQ(strip.layer, 3);
    const auto& text = text_of(layer.widgets[1]);
    EXPECT_EQ(text.text, "Bridge");
    EXPECT_EQ((std::tuple(text.style.backing, text.style.backing_palette, text.style.backing_colour)),
              (std::tuple<int, int, int>(1, 4, 9)));
    EXPECT_EQ(text.style.outline, 0);
    EXPECT_EQ(layer.widgets[1].box, (std::array<float, 4>{330 - 150, 284, 300, 12.5f}));
}

// A missing name isn't an error: the plate is drawn after the usual delay and no widget is pushed.
// A number is then put into slot 61 by hand to show that a hidden tick clears both landmark slots,
// not only the one in use.
TEST(CaptionHud, LandmarkWithoutEnglishKeepsItsPlateAlone) {
    const auto bank = landmark_bank();
    SpriteLayer layer;
    CaptionHud h = landmark_hud(bank);
    h.show_landmark(layer, 2, 100, 0);
    for (int t = 0; t < 7; ++t) h.tick(layer, false, 0);
    EXPECT_EQ(layer.slots[60], placed(322, 268, 42));
    EXPECT_TRUE(layer.widgets.empty());
    // Hidden once drawn: slot 61 too is kept without art.
    layer.slots[61].tbl = 5;
    h.tick(layer, true, 0);
    EXPECT_EQ(layer.slots[60].tbl, -1);
    EXPECT_EQ(layer.slots[61].tbl, -1);
}

// An index past the records is ignored and leaves the current line and its slots as they were. A
// negative index is a request to end: the line goes into its ending mode and keeps its place until
// the next tick, which removes it and clears the slot.
TEST(CaptionHud, LandmarkIndexOutsideTheRecords) {
    const auto bank = landmark_bank();
    SpriteLayer layer;
    CaptionHud h = landmark_hud(bank);
    h.show_landmark(layer, 0, 100, 0);
    const SpriteLayer before = layer;
    h.show_landmark(layer, 30, 100, 0);
    h.show_landmark(layer, 1000, 100, 0);
    EXPECT_EQ(layer.slots, before.slots);
    ASSERT_TRUE(h.lines[2]);
    EXPECT_EQ(h.lines[2]->english->text, "River");
    // A negative index ends the line at the next tick.
    for (int t = 0; t < 7; ++t) h.tick(layer, false, 0);
    h.show_landmark(layer, -1, 0, 0);
    EXPECT_EQ(h.lines[2]->mode, CaptionLine::Mode::Ending);
    h.tick(layer, false, 0);
    EXPECT_FALSE(h.lines[2]);
    EXPECT_EQ(layer.slots[60], hidden_kept());
}

// There is no queue: the new landmark takes over while the first is still shown. Its delay starts
// again at 6, and the slot moves at once to the new plate's X, 330 − 8 = 322, without waiting for
// a tick.
TEST(CaptionHud, ASecondLandmarkReplacesTheLineAtOnce) {
    const auto bank = landmark_bank();
    SpriteLayer layer;
    CaptionHud h = landmark_hud(bank);
    h.show_landmark(layer, 0, 100, 0);
    for (int t = 0; t < 7; ++t) h.tick(layer, false, 0);
    h.show_landmark(layer, 1, 100, 0);
    ASSERT_TRUE(h.lines[2] && h.lines[2]->english);
    EXPECT_EQ(h.lines[2]->english->text, "Bridge");
    EXPECT_EQ(h.lines[2]->delay, 6);
    EXPECT_EQ(layer.slots[60].x, 322);
}

// Kind bits are masked with 15 as for banners, but the look is the caption's style 0, whose height
// of 16 and missing second colour leave the box without padding. The HUD's base isn't added: x
// stays 40 although the base x is 10. Without captions there is no line.
TEST(CaptionsStationLine, CentredStyleZeroInTheStagePlaysBox) {
    CaptionHud h = hand_hud();
    const auto w = Captions::station_line(h, 0, 0x15, 200.0f);  // 0x15 & 15 = 5, stop
    ASSERT_TRUE(w);
    EXPECT_EQ(w->text, "Stopping at Alpha");
    EXPECT_EQ(w->box, (std::array<float, 4>{40, 200, 560, 16}));
    EXPECT_EQ(w->style.align, 1);
    h.captions.reset();
    EXPECT_FALSE(Captions::station_line(h, 0, 5, 200.0f));
}

}  // namespace
}  // namespace vantrel::captions
