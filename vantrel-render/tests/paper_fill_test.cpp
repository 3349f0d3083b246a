/*
 * Tests the paper margins built beside a palette-indexed picture, how they are looked up and how
 * they follow a change of palette. A test generates a picture, passes it through build() to get a
 * PaperModel, and then checks the base fill, or hands the model to refresh_paper_model with
 * another palette and looks at base, current, exact and last_palette. A refresh changes the model
 * it is given, so the order of the steps matters there. Smoothing results are compared exactly, so
 * the expected values are computed in a fixed order of operations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/paper/paper_fill.hpp"
#include "vantrel/testkit/paper_art.hpp"

namespace vantrel::paper {
namespace {

using Palette = std::array<std::uint32_t, 256>;
using testkit::palette_word;

// A null palette stands for the picture's own colours. The margin counts the columns added outside
// the art on each side; the ramp, which lies over the art, comes on top of it.
PaperModel build(const testkit::PaperArtPicture& art, const PaperParams& p, std::uint64_t margin,
                 const Palette* palette = nullptr) {
    return build_paper_fill(7, p, {art.width, art.height, art.pixels}, palette ? *palette : art.palette, margin);
}

// Prewarm threads of a test are left to end before the test does, so none outlives it.
void wait_for_prewarm() {
    // Makes up to 20000 sleeps of at least 1 ms, so a stuck thread fails the test after some 20
    // seconds instead of hanging it.
    for (int i = 0; i < 20000 && prewarm_threads_running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A failed ASSERT leaves only this helper, not the test that called it, so the call belongs at
    // the end of a test.
    ASSERT_EQ(prewarm_threads_running(), 0u);
}

TEST(PaperFill, GaussianRadiiAndWeights) {
    struct Case { float sigma; std::int32_t radius; };
    // The radius is three sigma as a whole number: 12 gives 36, 40 gives 120, and 0.5 gives 1.5,
    // which goes up to 2. Zero and NaN both give 0.
    const Case cases[] = {{12.0f, 36}, {40.0f, 120}, {0.5f, 2}, {0.0f, 0}, {std::nanf(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(gaussian_radius(c.sigma), c.radius) << c.sigma;
    for (const float sigma : {12.0f, 40.0f}) {
        const std::int32_t r = gaussian_radius(sigma);
        // The weights come back undivided: 2r + 1 of them, 73 for sigma 12 and 241 for sigma 40,
        // with exactly 1 at the centre index r.
        const auto w = gaussian_weights(sigma, r);
        ASSERT_EQ(w.size(), static_cast<std::size_t>(2 * r + 1));
        EXPECT_EQ(w[static_cast<std::size_t>(r)], 1.0f);
        for (std::int32_t k = 1; k <= r; ++k) {
            EXPECT_EQ(w[static_cast<std::size_t>(r + k)], w[static_cast<std::size_t>(r - k)]);
            // -k * k is an integer product of at most 120 × 120 = 14400 in size, which a float
            // holds exactly, so rounding enters only at the division and the exponential.
            EXPECT_EQ(w[static_cast<std::size_t>(r + k)], std::exp(static_cast<float>(-k * k) / (2.0f * sigma * sigma)));
        }
    }
}

// The smoothing written out: S summed in order of k, each weight divided by S on its own, the
// ends repeated. Dividing the sum instead rounds differently, which the input shows.
TEST(PaperFill, GaussianSmoothDividesEachWeightAndRepeatsTheEnds) {
    // The channels are a sawtooth of period 37, a step from 3 to 251 at cell 150, and squares
    // modulo 255. With 300 cells against a widest window of 241, some cells are smoothed without
    // reaching either end.
    std::vector<PaperCell> cells;
    for (int i = 0; i < 300; ++i)
        cells.push_back({static_cast<float>(i % 37) * 6.5f, i < 150 ? 3.0f : 251.0f, static_cast<float>((i * i) % 255)});
    for (const float sigma : {12.0f, 40.0f}) {
        const std::int32_t r = sigma == 12.0f ? 36 : 120;
        std::vector<float> w;
        // Negative zero is the exact identity of float addition, so the first sum is the first
        // weight unchanged.
        float S = -0.0f;
        for (std::int32_t k = -r; k <= r; ++k) {
            w.push_back(std::exp(static_cast<float>(-k * k) / ((sigma + sigma) * sigma)));
            S += w.back();
        }
        const auto out = gaussian_smooth(cells, sigma);
        ASSERT_EQ(out.size(), cells.size());
        int differs_from_divided_sum = 0;
        for (int i = 0; i < 300; ++i) {
            PaperCell e{}, late{};
            for (std::int32_t k = -r; k <= r; ++k) {
                // Clamping the index repeats the ends: for i = 0 and r = 36, the 36 positions to
                // the left all read cell 0.
                const PaperCell& a = cells[static_cast<std::size_t>(std::clamp(i + k, 0, 299))];
                const float wk = w[static_cast<std::size_t>(k + r)];
                // This groups as (wk / S) * a.r, so each weight is rounded after its own division.
                // Regrouping it can change the last bits, and the comparison below allows no
                // difference.
                e = {e.r + wk / S * a.r, e.g + wk / S * a.g, e.b + wk / S * a.b};
                late = {late.r + wk * a.r, late.g + wk * a.g, late.b + wk * a.b};
            }
            EXPECT_EQ(out[static_cast<std::size_t>(i)], e) << "cell " << i;
            differs_from_divided_sum += !(PaperCell{late.r / S, late.g / S, late.b / S} == e);
        }
        // If both ways of rounding agreed on all 300 cells, the exact match above could not tell
        // them apart, so at least one cell has to differ.
        EXPECT_GT(differs_from_divided_sum, 0);
    }
    EXPECT_TRUE(gaussian_smooth({}, 12.0f).empty());
}

// Each condition of a build at its boundary: just inside gets a fill, just outside none. The
// prewarm of the same art accepts exactly what the build accepts.
TEST(PaperFill, BuildConditionsAtTheirBoundaries) {
    // pixel_delta drops or adds one pixel after the art is made, so the pixel count stops matching
    // w × h while the sizes themselves stay valid.
    struct Case { const char* what; std::uint64_t w, h; PaperParams p; std::int64_t pixel_delta; bool fill; };
    // Inside: W 16, H 10, strips 4 wide of rows [2, 4), ramps of 4, bands of 3 from 5 in.
    const PaperParams ok{2, 4, 4, 4, 5, 3};
    // Each case changes a copy of ok, so that one condition is tried at a time. That is why the
    // exemplar cases also move the offset to 0: at width 15, bands from 5 in would need 2 × (5 +
    // 3) = 16 columns and fail by themselves.
    const auto with = [&](auto change) { PaperParams p = ok; change(p); return p; };
    const Case cases[] = {
        {"all inside, the bands meeting", 16, 10, ok, 0, true},
        {"exemplar width 2", 16, 10, with([](PaperParams& p) { p.exemplar_width = 2; }), 0, true},
        {"exemplar width 1", 16, 10, with([](PaperParams& p) { p.exemplar_width = 1; }), 0, false},
        {"one strip row", 16, 10, with([](PaperParams& p) { p.row_to = 3; }), 0, false},
        {"rows reversed", 16, 10, with([](PaperParams& p) { p.row_from = 5; }), 0, false},
        {"strip to the last row", 16, 10, with([](PaperParams& p) { p.row_to = 10; }), 0, true},
        {"strip past the last row", 16, 10, with([](PaperParams& p) { p.row_to = 11; }), 0, false},
        {"width 2 × exemplar", 16, 10, with([](PaperParams& p) { p.exemplar_width = 8; p.profile_offset = 0; }), 0, true},
        {"width 2 × exemplar − 1", 15, 10, with([](PaperParams& p) { p.exemplar_width = 8; p.profile_offset = 0; }), 0, false},
        {"ramps meet", 16, 10, with([](PaperParams& p) { p.ramp = 8; }), 0, true},
        {"ramps overlap", 16, 10, with([](PaperParams& p) { p.ramp = 9; }), 0, false},
        {"no profile band", 16, 10, with([](PaperParams& p) { p.profile_width = 0; }), 0, false},
        {"band of one", 16, 10, with([](PaperParams& p) { p.profile_width = 1; }), 0, true},
        {"bands overlap", 16, 10, with([](PaperParams& p) { p.profile_offset = 6; }), 0, false},
        {"a pixel short", 16, 10, ok, -1, false},
        {"a pixel over", 16, 10, ok, 1, false},
        {"no rows", 16, 0, with([](PaperParams& p) { p.row_from = 0; p.row_to = 0; }), 0, false},
    };
    for (const auto& c : cases) {
        testkit::PaperArtPicture art = testkit::gradient_paper_art(c.w, c.h, 1);
        if (c.pixel_delta < 0) art.pixels.pop_back();
        if (c.pixel_delta > 0) art.pixels.push_back(1);
        const PaperModel m = build(art, c.p, 64);
        // A refused build still returns a model, with base and current both null and exact true,
        // so the missing fill shows in base and not in exact.
        EXPECT_EQ(m.base != nullptr, c.fill) << c.what;
        EXPECT_EQ(m.current, m.base) << c.what;
        EXPECT_TRUE(m.exact) << c.what;
        // The prewarm is told the width and height but no pixels, so it has no answer to compare
        // for a wrong pixel count.
        if (c.pixel_delta == 0) {
            EXPECT_EQ(prewarm_paper_margins(c.p, static_cast<std::int32_t>(c.w), c.h), c.fill) << c.what;
        }
    }
    // The game's parameters start their prewarm on the game's art; a zero or negative width
    // never does.
    const PaperParams game{256, 480, 128, 24, 1, 12};
    // The two strips need 2 × 128 = 256 of the 640 columns, and their rows [256, 480) end exactly
    // at the art's last row.
    EXPECT_TRUE(prewarm_paper_margins(game, 640, 480));
    EXPECT_FALSE(prewarm_paper_margins(game, 0, 480));
    EXPECT_FALSE(prewarm_paper_margins(game, -640, 480));
    // Parameters no fill accepts build nothing, however large they would run.
    EXPECT_FALSE(prewarm_paper_margins({0, 65535, 65535, 65535, 0, 1}, 640, 480));
    wait_for_prewarm();
}

TEST(PaperFill, TilesAndSidesOfTheJobs) {
    // exemplar_width 2 with two strip rows: two tiles of 2 × 2 cells.
    const testkit::PaperArtPicture art = testkit::gradient_paper_art(16, 8, 5);
    const PaperArt paper{16, 8, art.pixels, paper_colours(art.palette)};
    const PaperParams two{3, 5, 2, 2, 0, 2};
    // The strips start at column 0 on the left and at 16 − 2 = 14 on the right.
    const auto left = exemplar_tile_job(paper, two, 0);
    const auto right = exemplar_tile_job(paper, two, 14);
    EXPECT_EQ(left.size(), 4u);
    EXPECT_EQ(right.size(), 4u);
    // The right strip by hand: columns 14 and 15 of row 3, then of row 4, each index turned into
    // its colour. The synthesis gets a flat list with width and row count beside it, so the cells
    // must be in row order.
    const std::vector<PaperCell> strip{paper.colours[art.pixels[3 * 16 + 14]], paper.colours[art.pixels[3 * 16 + 15]],
                                       paper.colours[art.pixels[4 * 16 + 14]], paper.colours[art.pixels[4 * 16 + 15]]};
    EXPECT_EQ(right, synthesize_paper_rows(strip, 2, 2));

    // Margin 64 with ramp 16: 80 columns a side, from −64 and from W − 16.
    const testkit::PaperArtPicture wide = testkit::gradient_paper_art(96, 40, 5);
    const PaperModel m = build(wide, {0, 20, 8, 16, 1, 4}, 64);
    ASSERT_NE(m.base, nullptr);
    EXPECT_EQ(m.base->left.cols, 80u);
    EXPECT_EQ(m.base->left.first, -64);
    EXPECT_EQ(m.base->right.cols, 80u);
    EXPECT_EQ(m.base->right.first, 96 - 16);
    EXPECT_EQ(m.base->left.pixels.size(), 80u * 40);
    EXPECT_EQ(m.base->right.pixels.size(), 80u * 40);
    EXPECT_EQ((std::tuple{m.base->width, m.base->height, m.base->ramp}), (std::tuple{96, 40, 16}));
    // The top byte is alpha: the side is opaque in its ramp columns as well as in the margin.
    for (std::uint32_t w : m.base->left.pixels) ASSERT_EQ(w >> 24, 255u);
}

TEST(PaperFill, LookupAnswersOnlyInsideTheSides) {
    const testkit::PaperArtPicture art = testkit::gradient_paper_art(32, 12, 2);
    const PaperParams p{0, 8, 4, 3, 1, 2};
    // Margin 0 leaves just the 3 ramp columns on each side, margin 64 gives 67, and the same
    // lookups must hold for both.
    for (const std::uint64_t e : {std::uint64_t{0}, std::uint64_t{64}}) {
        const PaperModel m = build(art, p, e);
        ASSERT_NE(m.base, nullptr);
        const PaperFill& f = *m.base;
        const auto ei = static_cast<std::int32_t>(e);
        EXPECT_EQ(f.left.cols, e + 3);
        EXPECT_EQ(f.right.cols, e + 3);
        struct Case { std::int32_t px, py; std::optional<std::uint32_t> word; };
        // Column px is stored at px minus the side's first column. The left side starts at −e,
        // hence px + e; the right one starts at 32 − 3 = 29 whatever the margin, hence px − 29
        // below.
        const auto left = [&](std::int32_t px, std::int32_t py) {
            return f.left.pixels[static_cast<std::size_t>(py) * f.left.cols + static_cast<std::size_t>(px + ei)];
        };
        const auto right = [&](std::int32_t px, std::int32_t py) {
            return f.right.pixels[static_cast<std::size_t>(py) * f.right.cols + static_cast<std::size_t>(px - 29)];
        };
        // With e = 0 the sides stop at the art's own edges, so −1 and 32 are already outside; with
        // e = 64 the outermost columns are −64 and 95.
        const Case cases[] = {
            {-ei, 0, left(-ei, 0)},       // the first column of the left side
            {2, 11, left(2, 11)},         // the left ramp's inner column, last row
            {3, 5, std::nullopt},         // between the ramps
            {28, 5, std::nullopt},
            {29, 5, right(29, 5)},        // the right ramp's inner column
            {31 + ei, 4, right(31 + ei, 4)},
            {-ei - 1, 4, std::nullopt},   // beyond the sides
            {32 + ei, 4, std::nullopt},
            {0, -1, std::nullopt},        // above and below the art
            {0, 12, std::nullopt},
            {30, 12, std::nullopt},
        };
        for (const auto& c : cases) EXPECT_EQ(f.at(c.px, c.py), c.word) << "(" << c.px << ", " << c.py << "), e " << e;
    }
}

// Palettes for the model's state table: used indices 1 and 2 only.
struct GainArt {
    testkit::PaperArtPicture art;
    Palette base{};
};

GainArt gain_art() {
    GainArt g;
    g.art = testkit::gradient_paper_art(16, 8, 9);
    // i * 7 is divisible by 5 just when i is, so every fifth pixel gets index 2 and the others
    // index 1.
    for (std::size_t i = 0; i < g.art.pixels.size(); ++i) g.art.pixels[i] = static_cast<std::uint8_t>(1 + (i * 7 % 5 == 0));
    g.base[1] = palette_word(50, 20, 10);
    g.base[2] = palette_word(0, 0, 0);
    g.base[3] = palette_word(9, 9, 9);  // not in the art: never compared
    g.art.palette = g.base;
    return g;
}

TEST(PaperFill, RefreshFollowsGainsAndAsksForExactBuilds) {
    const GainArt g = gain_art();
    const PaperParams p{0, 4, 2, 2, 0, 2};
    // Index 3 jumps from (9, 9, 9) to (200, 1, 77) in each palette made here, so a refresh that
    // compared unused entries could not take any of them for a plain gain.
    const auto palette = [&](std::uint32_t w1, std::uint32_t w2) {
        Palette q = g.base;
        q[1] = w1;
        q[2] = w2;
        q[3] = palette_word(200, 1, 77);
        return q;
    };
    const Palette half = palette(palette_word(25, 10, 5), palette_word(0, 0, 0));    // g = 0.5
    const Palette twice = palette(palette_word(100, 40, 20), palette_word(0, 0, 0)); // g = 2
    // Red goes from 50 to 101, a factor of 2.02, while green and blue stay at exactly 2.
    const Palette more = palette(palette_word(101, 40, 20), palette_word(0, 0, 0));  // g > 2
    // With g = 1 a black colour may move by 1 + g = 2, not by 3.
    const Palette off_by_2 = palette(palette_word(50, 20, 10), palette_word(0, 2, 0));
    const Palette off_by_3 = palette(palette_word(50, 20, 10), palette_word(0, 3, 0));
    // With g = 2 a black colour may move by 3.
    const Palette twice_off_by_3 = palette(palette_word(100, 40, 20), palette_word(3, 0, 0));
    const Palette unrelated = palette(palette_word(10, 200, 30), palette_word(0, 0, 0));

    enum Serves { Base, Tinted, Nothing };
    // usable is the answer of the refresh, serves the fill it should hand back, and exact the
    // model's flag after the step.
    struct Step { const Palette* palette; bool usable; Serves serves; bool exact; };
    struct Case { const char* what; std::vector<Step> steps; };
    // A scaled palette given twice in a row is served tinted once and refused the second time.
    // Returning to the base palette serves the base fill and makes the model exact again. A gain
    // of 2 itself is still accepted. In the last case a refused palette does not spoil the step
    // after it.
    const Case cases[] = {
        {"base, A, A", {{&g.base, true, Base, true}, {&half, true, Tinted, false}, {&half, false, Nothing, false}}},
        {"base, A, base", {{&g.base, true, Base, true}, {&half, true, Tinted, false}, {&g.base, true, Base, true}}},
        {"gain 2", {{&twice, true, Tinted, false}}},
        {"gain above 2", {{&more, false, Nothing, true}}},
        {"off by 1 + g", {{&off_by_2, true, Tinted, false}}},
        {"off by more", {{&off_by_3, false, Nothing, true}}},
        {"g 2, off by 3", {{&twice_off_by_3, true, Tinted, false}}},
        {"no gain", {{&unrelated, false, Nothing, true}, {&half, true, Tinted, false}}},
    };
    for (const auto& c : cases) {
        PaperModel m = build(g.art, p, 0, &g.base);
        ASSERT_NE(m.base, nullptr);
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const Step& s = c.steps[k];
            // Copied before the call, because the refresh writes last_palette into the same model
            // when it accepts.
            const Palette before = m.last_palette;
            const auto got = refresh_paper_model(m, *s.palette);
            EXPECT_EQ(got.usable, s.usable) << c.what << ", step " << k;
            EXPECT_EQ(m.exact, s.exact) << c.what << ", step " << k;
            if (s.serves == Base) {
                EXPECT_EQ(got.fill, m.base) << c.what << ", step " << k;
                EXPECT_EQ(m.current, m.base);
            } else if (s.serves == Tinted) {
                ASSERT_NE(got.fill, nullptr);
                // The tint is a separate fill and base stays as built, so later gains start from
                // the built colours and rounding does not pile up.
                EXPECT_NE(got.fill, m.base);
                EXPECT_EQ(m.current, got.fill);
                EXPECT_EQ(m.last_palette, *s.palette);
            } else {
                EXPECT_EQ(got.fill, nullptr);
                EXPECT_EQ(m.last_palette, before) << c.what << ": an answer of false changes nothing";
            }
        }
    }
    // The re-tint is the base words through round(v × g), alpha kept.
    PaperModel m = build(g.art, p, 0, &g.base);
    const auto tinted = refresh_paper_model(m, half);
    ASSERT_TRUE(tinted.fill);
    ASSERT_EQ(tinted.fill->left.pixels.size(), m.base->left.pixels.size());
    for (std::size_t i = 0; i < m.base->left.pixels.size(); ++i) {
        const std::uint32_t w = m.base->left.pixels[i];
        // At a gain of 0.5 a byte of 25 gives 12.5, which lround takes away from zero to 13. Each
        // colour byte is scaled and rounded by itself.
        std::uint32_t expect = w & 0xFF00'0000u;
        for (int shift : {0, 8, 16})
            expect |= static_cast<std::uint32_t>(std::lround(static_cast<double>((w >> shift) & 0xFF) * 0.5)) << shift;
        ASSERT_EQ(tinted.fill->left.pixels[i], expect) << i;
    }
    // The sizes, the ramp and the right side's place carry over, so a tint can stand in for the
    // base without new lookups.
    EXPECT_EQ((std::tuple{tinted.fill->width, tinted.fill->height, tinted.fill->ramp, tinted.fill->right.first,
                          tinted.fill->right.cols}),
              (std::tuple{m.base->width, m.base->height, m.base->ramp, m.base->right.first, m.base->right.cols}));
}

TEST(PaperFill, ArtOfIndexZeroOnlyRetintsToOpaqueBlack) {
    testkit::PaperArtPicture art = testkit::gradient_paper_art(16, 8, 4);
    std::fill(art.pixels.begin(), art.pixels.end(), std::uint8_t{0});
    PaperModel m = build(art, {0, 4, 2, 2, 0, 2}, 8);
    ASSERT_NE(m.base, nullptr);
    // Index 0 does not count as used, so there is no colour to measure a gain from and both sums
    // are 0.
    EXPECT_TRUE(m.used_indices.empty());
    EXPECT_EQ(palette_gain_sums(m.used_indices, art.palette, art.palette), (std::pair{0.0f, 0.0f}));
    // The palette is accepted even so, and the colour bytes of the result are all 0 rather than
    // 0.3 of the base.
    const auto got = refresh_paper_model(m, testkit::scaled_palette(art.palette, 0.3));
    ASSERT_TRUE(got.usable);
    ASSERT_NE(got.fill, nullptr);
    for (const PaperSide* side : {&got.fill->left, &got.fill->right})
        for (std::uint32_t w : side->pixels) ASSERT_EQ(w, 0xFF00'0000u);
}

TEST(PaperFill, ModelWithoutFillFollowsGainsWithNoPaper) {
    testkit::PaperArtPicture art = testkit::gradient_paper_art(16, 8, 4);
    PaperModel m = build(art, {0, 4, 9, 2, 0, 2}, 8);  // strips wider than half the art
    // Two strips of 9 need 18 columns and the art has 16.
    ASSERT_EQ(m.base, nullptr);
    const auto got = refresh_paper_model(m, testkit::scaled_palette(art.palette, 0.5));
    // Usable with a null fill means that the palette was followed and there is no paper to draw. A
    // refusal also has a null fill, so usable must be read first.
    EXPECT_TRUE(got.usable);
    EXPECT_EQ(got.fill, nullptr);
    // The flag follows the palette even where there is no fill to tint.
    EXPECT_FALSE(m.exact);
}

// Each ramp's inner column keeps the art's own colour (its texture weight is smoothstep(0.5 /
// ramp)), so the fill meets the art without a seam; the margins stay within the art's colours.
void expect_seamless(const testkit::PaperArtPicture& art, const PaperFill& f) {
    const auto colours = paper_colours(art.palette);
    // Fill words hold red in the lowest byte, then green, then blue, the order of own below.
    const auto channel = [](std::uint32_t w, int k) { return static_cast<float>((w >> (8 * k)) & 0xFF); };
    for (std::int32_t y = 0; y < f.height; ++y) {
        // The texture weight in these columns is smoothstep(0.125), about 0.043, for a ramp of 4
        // and about 0.0013 for a ramp of 24, so a tolerance of 3 levels leaves room for the little
        // texture that remains.
        for (const std::int32_t x : {f.ramp - 1, f.width - f.ramp}) {
            const auto word = f.at(x, y);
            ASSERT_TRUE(word.has_value());
            const PaperCell a = colours[art.pixels[static_cast<std::size_t>(y) * art.width + static_cast<std::size_t>(x)]];
            const float own[3] = {a.r, a.g, a.b};
            for (int k = 0; k < 3; ++k) ASSERT_NEAR(channel(*word, k), own[k], 3.0f) << "(" << x << ", " << y << ")";
        }
    }
}

// Writes a binary PPM: a text header, then three bytes per pixel from the top row down. The margin
// must not exceed the one the fill was built with, since beyond the sides at() gives no word and
// the art would be indexed with an x outside it.
void write_ppm(const std::filesystem::path& path, const testkit::PaperArtPicture& art, const PaperFill& f,
               std::int32_t margin) {
    const std::int32_t w = f.width + 2 * margin;
    // Binary mode keeps a colour byte of value 10 from being expanded on platforms that translate
    // line ends.
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << f.height << "\n255\n";
    for (std::int32_t y = 0; y < f.height; ++y)
        for (std::int32_t x = -margin; x < f.width + margin; ++x) {
            std::uint32_t word = 0;
            // Paper covers the margins and both ramps, so the art's own pixels are written only
            // between the ramps.
            if (const auto paper = f.at(x, y)) {
                word = *paper;
            } else {
                const std::uint32_t pw = art.palette[art.pixels[static_cast<std::size_t>(y) * art.width + static_cast<std::size_t>(x)]];
                // A palette word has blue in bits 0 to 7, red in 8 to 15 and green in 16 to 23,
                // while a fill word starts with red. So 0x0014320A becomes 0x000A1432.
                word = (pw >> 8 & 0xFF) | (pw >> 16 & 0xFF) << 8 | (pw & 0xFF) << 16;
            }
            const char rgb[3] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8 & 0xFF),
                                 static_cast<char>(word >> 16 & 0xFF)};
            out.write(rgb, 3);
        }
}

// A small widened art written for review (paper_review_64x48.ppm beside the test program),
// and one build at the game's parameters on art of the game's size.
TEST(PaperFill, WidenedArtAtReviewAndGameSizes) {
    struct Case { const char* ppm; std::uint64_t w, h; PaperParams p; std::uint64_t margin; };
    const Case cases[] = {
        {"paper_review_64x48.ppm", 64, 48, {0, 32, 16, 4, 1, 4}, 64},
        {"paper_game_640x480.ppm", 640, 480, {256, 480, 128, 24, 1, 12}, 128},
    };
    for (const auto& c : cases) {
        const testkit::PaperArtPicture art = testkit::gradient_paper_art(c.w, c.h, 11);
        const PaperModel m = build(art, c.p, c.margin);
        ASSERT_NE(m.base, nullptr) << c.ppm;
        // 64 + 4 = 68 columns for the small art and 128 + 24 = 152 for the large one.
        const std::uint64_t side_cols = c.margin + c.p.ramp;
        EXPECT_EQ(m.base->left.pixels.size(), side_cols * c.h);
        EXPECT_EQ(m.base->right.pixels.size(), side_cols * c.h);
        expect_seamless(art, *m.base);
        // The name is relative, so the file lands in the working directory of the run. The
        // pictures are 192 × 48 and 896 × 480 pixels.
        write_ppm(c.ppm, art, *m.base, static_cast<std::int32_t>(c.margin));
        EXPECT_TRUE(std::filesystem::exists(c.ppm));
    }
}

}  // namespace
}  // namespace vantrel::paper
