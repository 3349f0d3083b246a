// Slot draws (resolving slots against the bank) and slot drawing (painting one draw).

#include <gtest/gtest.h>

#include <random>

#include "vantrel/formats/cg_art.hpp"
#include "vantrel/sprites/slot_draw.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/paper_art.hpp"
#include "vantrel/testkit/synth_screens.hpp"

namespace vantrel::sprites {
namespace {

namespace art = testkit::screen_art;

// Sets up slot i so that it draws: the other helpers' layers are overwritten with 1, so a test
// that wants another layer must set it afterwards. The default rect of four zeros stands for the
// whole art, because a zero count takes the art's own count.
void slot_draws_place(SpriteLayer& l, std::size_t i, std::int16_t tbl, std::int16_t x, std::int16_t y, std::uint8_t pal,
           std::array<std::uint8_t, 4> rect = {}) {
    l.slots[i].tbl = tbl;
    l.slots[i].x = x;
    l.slots[i].y = y;
    l.slots[i].pal = pal;
    l.slots[i].layer = 1;
    l.slots[i].rect = rect;
}

// The empty font set is enough here, since these tests look only at art slots and not at text
// widgets. `s` is the multiple handed to the bank, which has to agree with the layer's for
// translated parts to be used.
std::shared_ptr<SpriteBank> plain_bank(std::size_t s = 1, bool hires = false) {
    return testkit::screen_bank({}, s, hires);
}

// A bank of one entry of `cols` × 1 tiles, tile c + 1 in column c, each filled with its id.
SpriteBank one_entry_bank(std::uint8_t cols) {
    // The list starts with one tile that no column uses, so that the visible tiles have ids from 1
    // up; id 0 draws nothing.
    std::vector<CgTile> tiles(1);
    ArtEntry e;
    e.cols = cols;
    e.rows = 1;
    for (std::uint8_t c = 0; c < cols; ++c) {
        CgTile t;
        t.fill(static_cast<std::uint8_t>(c + 1));
        tiles.push_back(t);
        e.tiles.push_back(static_cast<std::uint16_t>(c + 1));
    }
    const auto bytes = write_cg_rom(tiles, std::nullopt);
    return SpriteBank::load(*CgArt::parse(bytes), {e});
}

// Both ends are included, so run(0, 39) has 40 members, and the list is empty when b is below a.
std::vector<std::int32_t> run(std::int32_t a, std::int32_t b) {
    std::vector<std::int32_t> v;
    for (std::int32_t c = a; c <= b; ++c) v.push_back(c);
    return v;
}

// Each refusal has a single cause: before a new condition is broken, the one broken before it is
// put back. The slot sits on layer 3 from the start, which also shows that 3 itself still draws.
TEST(SlotDraws, APaletteMustBeSetForADraw) {
    const auto bank = plain_bank();
    SpriteLayer l = testkit::palette_layer(1, 0);
    slot_draws_place(l, 3, art::repeat, 0, 0, 200);
    l.slots[3].layer = 3;
    EXPECT_FALSE(prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[3].has_value());
    l.palettes[200].set = 1;
    EXPECT_TRUE(prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[3].has_value());
    // A palette word other than 1 is not "set"; an art entry past the bank and a layer above
    // 3 give no draw.
    l.palettes[200].set = 2;
    EXPECT_FALSE(prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[3].has_value());
    l.palettes[200].set = 1;
    l.slots[3].tbl = 6;
    EXPECT_FALSE(prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[3].has_value());
    l.slots[3].tbl = art::small;
    l.slots[3].layer = 4;
    EXPECT_FALSE(prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[3].has_value());
}

// Checks how the four rect bytes become a window: start column, start row, column count, row
// count. A start below zero becomes 0, and a count of zero or less becomes the art's own count.
TEST(SlotDraws, TheWindowReadsSignedBytesAndIsNotClippedToTheArt) {
    const SpriteBank bank = one_entry_bank(10);
    SpriteLayer l = testkit::palette_layer(1, 0);
    struct Case {
        std::array<std::uint8_t, 4> rect;
        std::uint32_t col0, row0, cols, rows;
    };
    // The art is 10 × 1 tiles. In the last case 12 columns are kept although the art has 10, while
    // 0x80 reads as −128 and so falls back to the art's single row. In the second, 200 reads as
    // −56 and the start becomes 0.
    const Case cases[] = {
        {{2, 0, 0, 0}, 2, 0, 10, 1},     // the count is the art's, not what is left of it
        {{200, 0, 0, 0}, 0, 0, 10, 1},   // 200 reads as negative
        {{1, 3, 4, 2}, 1, 3, 4, 2},
        {{0, 0, 12, 0x80}, 0, 0, 12, 1},
    };
    for (const auto& c : cases) {
        slot_draws_place(l, 0, 0, 0, 0, 1, c.rect);
        const auto d = prepare_slot_draws(l, bank, testkit::whole_canvas(l))[0];
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->col0, c.col0);
        EXPECT_EQ(d->row0, c.row0);
        EXPECT_EQ(d->cols, c.cols);
        EXPECT_EQ(d->rows, c.rows);
        // Columns are counted from the window's left edge, not the art's: with col0 = 2 and 10
        // columns the list is still 0 … 9.
        EXPECT_EQ(d->columns, run(0, static_cast<std::int32_t>(c.cols) - 1));
        EXPECT_FALSE(d->full);
    }
}

TEST(SlotDraws, RepeatFillAddsTheVisibleMarginColumns) {
    const auto bank = plain_bank(2);
    // The second argument is extra canvas width in canvas pixels: 640 × 2 + 200 = 1480, split into
    // 100 on either side.
    SpriteLayer l = testkit::palette_layer(2, 200);
    slot_draws_place(l, 0, art::repeat, 0, 10, 1);
    const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
    ASSERT_TRUE(d.has_value());
    // shift 100: M = ⌊−100 ÷ 2⌋ = −50 and N = ⌊(1480 − 100 − 1) ÷ 2⌋ + 1 = 690.
    EXPECT_EQ(d->shift, 100);
    auto expect = run(0, 39);
    // A column is 16 design pixels wide, so the outermost visible ones are ⌊−50 ÷ 16⌋ = −4 and
    // ⌊689 ÷ 16⌋ = 43. The order matters to the comparison: the art's own columns first, then the
    // left margin, then the right.
    for (auto c : run(-4, -1)) expect.push_back(c);
    for (auto c : run(40, 43)) expect.push_back(c);
    EXPECT_EQ(d->columns, expect);
    ASSERT_TRUE(d->repeat.has_value());
    // The repeat says which art column a margin column shows. With start 34 and period 2, column
    // 40 wraps to 34 and column −1 to 35.
    EXPECT_EQ(d->repeat->start, 34);
    EXPECT_EQ(d->repeat->period, 2);
    // Both ends of the span are included, and it covers the margin columns as well as the art's 0
    // … 39.
    EXPECT_EQ(d->span, (HiresSpan{-4, 43}));
    EXPECT_TRUE(d->full);
    // Full draws may paint anywhere: their bounds are the canvas, even off-screen.
    l.slots[0].y = 1500;
    // At 1500 the slot lies below the 480 design rows, so bounds taken from its position would be
    // empty. A caller that skips draws by their bounds must still be given the whole canvas here.
    const auto off = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
    EXPECT_EQ(off->bounds(testkit::whole_canvas(l)), (CanvasRect{0, 0, 1480, 960}));
}

// A side fill is used only if the canvas has margins, the art covers design columns 0 to 640
// exactly from edge to edge or beyond, and the window is the default one.
TEST(SlotDraws, SideFillsNeedAWideCanvasAndTheWholeDesignWidth) {
    const auto bank = plain_bank();
    struct Case {
        std::size_t wide;
        std::int16_t x;
        std::array<std::uint8_t, 4> rect;
        bool full;
    };
    // The art is 40 columns, or 640 design pixels, wide. At x = −5 it ends at 635, and at x = 1 it
    // leaves column 0 open. A count of 40 names the whole width and still counts as a window,
    // while a start of 0xFF reads as −1 and does not.
    const Case cases[] = {
        {0, 0, {}, false},            // no margins to fill
        {37, 0, {}, true},
        {37, -5, {}, false},          // no longer reaches column 640
        {37, 1, {}, false},           // starts right of column 0
        {37, 0, {0, 0, 40, 0}, false},  // a window, not the whole art
        {37, 0, {0xFF, 0, 0, 0}, true},  // −1 is the default
    };
    for (const auto& c : cases) {
        SpriteLayer l = testkit::palette_layer(1, c.wide);
        slot_draws_place(l, 0, art::repeat, c.x, 0, 1, c.rect);
        const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->full, c.full) << c.wide << ' ' << c.x;
        // For this art the repeat is present exactly when the draw is full, so a slot without a
        // side fill carries no wrap to apply by mistake.
        EXPECT_EQ(d->repeat.has_value(), c.full);
    }
}

TEST(SlotDraws, UpscaledArtOnlyAtMultiplesTwoToFour) {
    for (std::size_t s = 1; s <= 5; ++s) {
        const auto bank = plain_bank(s, true);
        SpriteLayer l = testkit::palette_layer(s, 0);
        slot_draws_place(l, 0, art::small, 10, 10, 1);
        // The result is dropped on purpose. Upscaled art appears on the second request with the
        // same colours, so the call below is the first that can return it.
        prepare_slot_draws(l, *bank, testkit::whole_canvas(l));
        const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
        const bool expected = s >= 2 && s <= 4;
        EXPECT_EQ(d->hires != nullptr, expected) << s;
        // Two requests lead to one build at multiples 2, 3 and 4. At 1 and 5 nothing is built at
        // all, rather than built and left out of the draw.
        EXPECT_EQ(bank->hires_builds(), expected ? 1u : 0u) << s;
    }
}

// Parts are looked up by the window after its counts are cut to the art, and only if the table was
// made for the layer's multiple.
TEST(SlotDraws, TranslatedPartsOnlyAtTheTablesMultipleAndWithinTheArt) {
    struct Case {
        std::size_t table_multiple, scale;
        std::array<std::uint8_t, 4> rect;
        bool parts;
    };
    // The lettered art is 2 × 1 tiles, so {0, 0, 5, 9} is cut to 2 × 1 for the lookup and finds
    // the parts. {1, 0, 1, 1} is a real part of the art but a different window, so it finds none.
    const Case cases[] = {
        {2, 2, {}, true},
        {2, 2, {0, 0, 2, 1}, true},  // the same window spelled out
        {2, 2, {0, 0, 5, 9}, true},  // counts past the art key the art's own
        {2, 2, {1, 0, 1, 1}, false},
        {2, 2, {2, 0, 0, 0}, false},  // starts outside the art
        {3, 2, {}, false},
    };
    for (const auto& c : cases) {
        const auto bank = testkit::screen_bank({}, c.table_multiple, false);
        SpriteLayer l = testkit::palette_layer(c.scale, 0);
        slot_draws_place(l, 0, art::lettered, 10, 10, 1, c.rect);
        const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
        EXPECT_EQ(d->parts != nullptr, c.parts) << int(c.rect[0]) << ' ' << int(c.rect[2]);
    }
}

const paper::PaperParams kParams{0, 32, 16, 8, 1, 4};

// Follows one paper slot through three requests: a first build, a change of colours that the kept
// record can serve, and a wider canvas that it cannot. Both record lists live in the bank, so the
// steps depend on their order.
TEST(SlotDraws, PaperMarginsAreRoundedUpAndReTintsComeFromTheDrawRecord) {
    const auto bank = plain_bank();
    const auto& paper_art = testkit::gradient_paper_art(640, 32, 7);
    SpriteLayer l = testkit::palette_layer(1, 37);
    l.palettes[5].set = 1;
    l.palettes[5].colours = paper_art.palette;
    slot_draws_place(l, 0, art::paper, 0, 100, 5);
    const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
    ASSERT_TRUE(d.has_value() && d->paper);
    // Margins of 18 and 19 design pixels become one of 64.
    ASSERT_EQ(bank->paper_models().records.size(), 1u);
    // The extra width of 37 splits into 18 and 19, and the larger is rounded up to a multiple of
    // 64. Small changes of canvas width therefore ask for the same model.
    EXPECT_EQ(bank->paper_models().records[0].margin, 64u);
    // The left strip is placed relative to the art's left edge, so a margin of 64 starts at −64.
    EXPECT_EQ(d->paper->left.first, -64);
    // Only the columns reaching between the ramps (8 … 632) are left to the art.
    EXPECT_EQ(d->columns, run(0, 39));

    // Halving the colours is a change that one gain can express, which is what lets the record
    // serve it. The permuted palettes in the next test are the opposite case.
    l.palettes[5].colours = testkit::scaled_palette(paper_art.palette, 0.5);
    const auto tinted = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
    ASSERT_TRUE(tinted->paper);
    // The fill is a new object, so the pixels that the first draw holds are not recoloured under
    // it.
    EXPECT_NE(tinted->paper, d->paper);
    EXPECT_EQ(bank->paper_models().records.size(), 1u);  // served by the record, not built
    EXPECT_FALSE(bank->paper_draws().records.at(0).exact);
    // A wider margin than the record's is built anew, and the record takes it.
    SpriteLayer wider = testkit::palette_layer(1, 301);
    // The tinted palette and the slots are carried over, so that only the canvas width differs
    // from the request before.
    wider.palettes[5] = l.palettes[5];
    wider.slots = l.slots;
    const auto w = prepare_slot_draws(wider, *bank, testkit::whole_canvas(wider))[0];
    // An extra width of 301 splits into 150 and 151, which rounds up to 3 × 64 = 192, more than
    // the 64 the record covers.
    EXPECT_EQ(w->paper->left.first, -192);
    // The wider build replaces the draw record for this slot instead of adding a second one beside
    // it.
    EXPECT_EQ(bank->paper_draws().records.size(), 1u);
    EXPECT_EQ(bank->paper_draws().records[0].margin_extent, 192u);
}

TEST(SlotDraws, AtMost32PaperModelsAreKeptOldestDroppedFirst) {
    const auto bank = plain_bank();
    const auto& paper_art = testkit::gradient_paper_art(640, 32, 7);
    SpriteLayer l = testkit::palette_layer(1, 37);
    l.palettes[5].set = 1;
    slot_draws_place(l, 0, art::paper, 0, 100, 5);
    std::vector<std::array<std::uint32_t, 256>> palettes;
    for (std::uint32_t k = 0; k < 33; ++k) {
        // Each palette a permutation of the last, which no gain can serve.
        auto p = paper_art.palette;
        // Index 0 stays in place and entries 1 … 255 are rotated by 3, 10, 17 and so on. The
        // remainder keeps the step below 200, inside the array, and the 33 steps all differ: k =
        // 28 gives 199 and k = 29 gives 6.
        std::rotate(p.begin() + 1, p.begin() + 1 + (7 * k + 3) % 200, p.end());
        palettes.push_back(p);
        l.palettes[5].colours = p;
        prepare_slot_draws(l, *bank, testkit::whole_canvas(l));
    }
    const auto& models = bank->paper_models().records;
    ASSERT_EQ(models.size(), 32u);
    // Of palettes 0 … 32 only the first is gone, so the list is in order of building, with the
    // oldest at the front.
    EXPECT_EQ(models.front().palette, palettes[1]);
    EXPECT_EQ(models.back().palette, palettes[32]);
}

// --- drawing ----------------------------------------------------------------------------------

struct Canvas {
    // Sizes are in canvas pixels, and the bytes are four to a pixel, row after row without
    // padding.
    std::size_t width, height;
    std::vector<std::uint8_t> bytes;
    // A fill other than 0 lets a test tell a pixel that was left alone from one that was painted
    // black.
    Canvas(std::size_t w, std::size_t h, std::uint8_t fill = 0) : width(w), height(h), bytes(w * h * 4, fill) {}
    // There is no range check: x must be below width and y below height. Pixel (2, 1) of a canvas
    // 100 wide starts at byte (100 + 2) × 4 = 408.
    const std::uint8_t* at(std::size_t x, std::size_t y) const { return bytes.data() + (y * width + x) * 4; }
    ComposeTarget target(std::size_t s, CanvasRect clip) const { return {clip, width, height, s, 0}; }
    ComposeTarget target(std::size_t s) const { return target(s, {0, 0, width, height}); }
};

// The small art is 2 × 2 tiles. A window may reach past it, as the draw keeps the counts it was
// given, so it is the drawing that has to skip the tiles that do not exist.
TEST(SlotDrawing, AWindowBeyondTheArtDrawsNothingMore) {
    const auto bank = plain_bank();
    SpriteLayer l = testkit::palette_layer(1, 0);
    struct Case {
        std::array<std::uint8_t, 4> rect;
        std::array<std::uint8_t, 4> same_as;
    };
    const Case cases[] = {
        {{0, 0, 4, 4}, {0, 0, 2, 2}},
        {{1, 0, 5, 2}, {1, 0, 1, 2}},
        {{0, 2, 2, 2}, {0, 0, 0, 0x7F}},  // rows past the art: nothing at all
    };
    for (const auto& c : cases) {
        Canvas a(200, 120), b(200, 120);
        slot_draws_place(l, 0, art::small, 10, 10, 1, c.rect);
        prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0]->draw(a.target(1), a.bytes);
        // The 0x7F is a mark of this test's own and is not drawn: it leaves `b` blank, so that `a`
        // must be blank too.
        if (c.same_as[3] != 0x7F) {
            slot_draws_place(l, 0, art::small, 10, 10, 1, c.same_as);
            prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0]->draw(b.target(1), b.bytes);
        }
        EXPECT_EQ(a.bytes, b.bytes) << int(c.rect[0]) << ' ' << int(c.rect[1]);
    }
}

TEST(SlotDrawing, IndexZeroKeepsThePixelOnTilesAndUpscaledArt) {
    for (const bool hires : {false, true}) {
        const auto bank = plain_bank(2, hires);
        SpriteLayer l = testkit::palette_layer(2, 0);
        slot_draws_place(l, 0, art::small, 3, 3, 1);
        // A first request, so that the upscaled art is there on the next one; for the plain bank
        // it changes nothing.
        prepare_slot_draws(l, *bank, testkit::whole_canvas(l));
        const auto d = prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
        ASSERT_EQ(d->hires != nullptr, hires);
        Canvas c(100, 100, 0x5A);
        d->draw(c.target(2), c.bytes);
        const auto img = bank->art_image(art::small);
        std::size_t kept = 0;
        // The art is 32 × 32 pixels, so at multiple 2 it covers 64 × 64 canvas pixels.
        for (std::size_t y = 0; y < 64; ++y)
            for (std::size_t x = 0; x < 64; ++x) {
                // The slot's position of 3 is in design pixels, which at multiple 2 puts the art's
                // corner at canvas pixel 6.
                const std::uint8_t* p = c.at(6 + x, 6 + y);
                // Upscaled art has one index for each canvas pixel, while plain art shows each of
                // its pixels as a 2 × 2 block: canvas column 5 of the art reads art column 2.
                const std::uint8_t index = hires ? d->hires->pixels[y * d->hires->width + x] : img->pixels[(y / 2) * 32 + x / 2];
                if (index == 0) {
                    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), std::vector<std::uint8_t>(4, 0x5A));
                    ++kept;
                } else {
                    const Colour want = l.palettes[1].rgba(index);
                    EXPECT_EQ(std::vector<std::uint8_t>(p, p + 4), (std::vector<std::uint8_t>{want.r, want.g, want.b, 255}));
                }
            }
        // If the art had no pixel of index 0, the check above would pass without having tested
        // anything.
        EXPECT_GT(kept, 0u);
    }
}

TEST(SlotDrawing, ARepeatedColumnShowsTheWrappedArtWithoutTheParts) {
    const auto bank = testkit::screen_bank({}, 1, false);
    SpriteLayer l = testkit::palette_layer(1, 0);
    // At x = 64 there is room for two columns on the left: column −2 starts at 64 − 32 = 32.
    slot_draws_place(l, 0, art::lettered, 64, 0, 2);
    SlotDraw d = *prepare_slot_draws(l, *bank, testkit::whole_canvas(l))[0];
    ASSERT_TRUE(d.parts);
    // The column list and the repeat are set by hand, since a canvas without margins would not
    // produce them. The layer and the table share multiple 1, so the parts are present and could
    // wrongly show up in the wrapped columns.
    d.columns = {-2, -1, 0, 1, 2, 3};
    d.repeat = HiresRepeat{0, 2};
    Canvas with(200, 16);
    d.draw(with.target(1), with.bytes);
    // Columns −2, −1, 2 and 3 are art columns 0, 1, 0, 1, drawn plainly.
    SlotDraw plain = d;
    plain.parts = nullptr;
    plain.repeat.reset();
    plain.columns = {0, 1};
    // Position 32 covers columns −2 and −1, and 96 covers 2 and 3. Columns 0 and 1 at 64 are not
    // compared, as they are the ones that carry the parts.
    for (const std::int32_t x : {32, 96}) {
        Canvas ref(200, 16);
        plain.x = x;
        plain.draw(ref.target(1), ref.bytes);
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t px = static_cast<std::size_t>(x); px < static_cast<std::size_t>(x) + 32; ++px)
                EXPECT_EQ(std::vector<std::uint8_t>(with.at(px, y), with.at(px, y) + 4),
                          std::vector<std::uint8_t>(ref.at(px, y), ref.at(px, y) + 4))
                    << px << ',' << y;
    }
}

TEST(SlotDrawing, PaperLiesOnTheRampsOnlyAndWithinItsRows) {
    // The left strip spans columns −12 … 3, which is 12 of margin and 4 of ramp. The right one
    // spans 60 … 69, which is 4 of ramp and 6 of margin. Between them, 4 … 59 has no paper.
    auto fill = std::make_shared<paper::PaperFill>();
    fill->width = 64;
    fill->height = 8;
    fill->ramp = 4;
    fill->left.first = -12;
    fill->left.cols = 16;
    fill->right.first = 60;
    fill->right.cols = 10;  // its last two margin columns are missing
    // Each pixel gets its own value, so a strip read at the wrong row or column shows up. The top
    // byte tells the left strip from the right.
    for (std::uint32_t i = 0; i < 16 * 8; ++i) fill->left.pixels.push_back(0x11000000u | i);
    for (std::uint32_t i = 0; i < 10 * 8; ++i) fill->right.pixels.push_back(0x22000000u | (i << 8));
    const SpriteBank bank = one_entry_bank(4);
    SlotDraw d;
    d.bank = &bank;
    d.entry = &bank.entries()[0];
    static const std::array<std::uint32_t, 256> palette{};
    d.palette = &palette;
    d.paper = fill;
    d.x = 5;
    d.y = 2;
    // The shift is in canvas pixels and is not multiplied, unlike x and y, which are in design
    // pixels.
    d.shift = 3;
    d.cols = 4;
    d.rows = 1;  // columns left empty: the paper alone
    for (const std::size_t s : {1u, 3u}) {
        Canvas c(100 * s, 16 * s, 0x77);
        d.draw(c.target(s), c.bytes);
        for (std::size_t py = 0; py < c.height; ++py)
            for (std::size_t px = 0; px < c.width; ++px) {
                // Works back from a canvas column to a paper column, rounding down. Left of the
                // shift the division needs its own branch, because `s` is unsigned and a negative
                // dividend would wrap. With s = 3 and px = 1 this gives −1 − 1 ÷ 3 = −1, and less
                // 5 it is −6.
                const std::int64_t u = (static_cast<std::int64_t>(px) - 3 >= 0 ? (static_cast<std::int64_t>(px) - 3) / s
                                                                                 : -1 - (2 - static_cast<std::int64_t>(px)) / s) - 5;
                // The cast comes before the subtraction, so that the rows above the paper come out
                // negative rather than as huge unsigned values.
                const std::int64_t v = static_cast<std::int64_t>(py / s) - 2;
                const auto word = fill->at(static_cast<std::int32_t>(u), static_cast<std::int32_t>(v));
                std::vector<std::uint8_t> want(4, 0x77);
                // The word's lowest byte is the first byte of the pixel. Where there is no word,
                // or the row is outside 0 … 7, the canvas must keep its 0x77.
                if (word && v >= 0 && v < 8)
                    want = {static_cast<std::uint8_t>(*word), static_cast<std::uint8_t>(*word >> 8),
                            static_cast<std::uint8_t>(*word >> 16), static_cast<std::uint8_t>(*word >> 24)};
                ASSERT_EQ(std::vector<std::uint8_t>(c.at(px, py), c.at(px, py) + 4), want) << s << ": " << px << ',' << py;
            }
    }
}

// Replays the same draws under random clips, so that the clip is all that differs from the full
// picture. The fixed seed makes a failure repeatable.
TEST(SlotDrawing, AClipThroughATileEqualsTheWholeTileCut) {
    std::mt19937 rng(27);
    for (const bool hires : {false, true}) {
        const auto bank = testkit::screen_bank({}, 3, hires);
        SpriteLayer l = testkit::palette_layer(3, 0);
        slot_draws_place(l, 0, art::lettered, 7, 5, 2);
        slot_draws_place(l, 1, art::small, 20, 30, 1);
        prepare_slot_draws(l, *bank, testkit::whole_canvas(l));
        const auto draws = prepare_slot_draws(l, *bank, testkit::whole_canvas(l));
        Canvas full(300, 300);
        for (const auto& d : draws)
            if (d) d->draw(full.target(3), full.bytes);
        for (int k = 0; k < 12; ++k) {
            // 300 is included so that a clip can reach the far edge. Two equal picks give an empty
            // clip, under which nothing may be painted.
            std::uniform_int_distribution<std::size_t> pick(0, 300);
            std::size_t x0 = pick(rng), x1 = pick(rng), y0 = pick(rng), y1 = pick(rng);
            if (x0 > x1) std::swap(x0, x1);
            if (y0 > y1) std::swap(y0, y1);
            Canvas part(300, 300);
            for (const auto& d : draws)
                if (d) d->draw(part.target(3, {x0, y0, x1, y1}), part.bytes);
            for (std::size_t y = 0; y < 300; ++y)
                for (std::size_t x = 0; x < 300; ++x) {
                    // The clip's right and bottom edges are outside it, so two clips that share an
                    // edge never paint the same pixel.
                    const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
                    const std::uint8_t* p = part.at(x, y);
                    const std::uint8_t* f = full.at(x, y);
                    // Inside the clip what the whole draw wrote; outside it nothing.
                    const std::vector<std::uint8_t> want = in ? std::vector<std::uint8_t>(f, f + 4) : std::vector<std::uint8_t>(4, 0);
                    ASSERT_EQ(std::vector<std::uint8_t>(p, p + 4), want)
                            << hires << ' ' << x << ',' << y;
                }
        }
    }
}

}  // namespace
}  // namespace vantrel::sprites
