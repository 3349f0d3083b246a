#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text_fonts.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/text/font.hpp"

namespace vantrel::text {
namespace {

using test::FakeFace;
using test::TestFonts;

// FreeType's linear advances are 16.16 products of a 16.16 scale: 700 units at 100 px read
// 69.9999, not 70.
constexpr double kAdvanceTolerance = 1.0 / 1024.0;

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        fonts_ = test::test_fonts().get();
        ASSERT_TRUE(fonts_) << test::test_fonts().error();
    }
    const TestFonts* fonts_ = nullptr;
};

TEST_F(FontTest, LoadingFailuresSayWhatFailed) {
    testkit::TempDir dir;
    const auto missing = dir / "missing.otf";
    const auto not_font = dir / "notes.txt";
    std::string notes;
    while (notes.size() < 4096) notes += "these are not the bytes of a font\n";
    testkit::write_file(not_font, testkit::ascii(notes));
    const auto boxes = fonts_->dir / "boxes.otf";

    struct Case { std::vector<std::filesystem::path> paths; FontError::Kind kind; std::string text; };
    const Case cases[] = {
        {{}, FontError::Kind::NoFont, "no font given"},
        {{missing}, FontError::Kind::Read, "reading font " + missing.string() + ": No such file or directory"},
        {{not_font}, FontError::Kind::Parse, "font: unknown file format"},
        // The second file fails: the first one's font is not returned with it.
        {{boxes, missing}, FontError::Kind::Read, "reading font " + missing.string() + ": No such file or directory"},
        {{boxes, not_font}, FontError::Kind::Parse, "font: unknown file format"},
    };
    for (const auto& c : cases) {
        const auto chain = load_fonts(c.paths);
        ASSERT_FALSE(chain.has_value());
        EXPECT_EQ(chain.error().kind, c.kind);
        EXPECT_EQ(to_string(chain.error()), c.text);
    }
    EXPECT_EQ(to_string(font_from_bytes({}).error()).substr(0, 6), "font: ");
}

TEST_F(FontTest, ListsAndChainsKeepTheirOrder) {
    const std::filesystem::path paths[] = {fonts_->dir / "one.otf", fonts_->dir / "ao.ttf"};
    const auto loaded = load_fonts(paths);
    ASSERT_TRUE(loaded.has_value()) << to_string(loaded.error());
    ASSERT_EQ(loaded->fonts().size(), 2u);
    EXPECT_EQ(font_for_char(*loaded, U'a').font, 1u);
    EXPECT_EQ(font_for_char(*loaded, U'x').font, 0u);

    const FontChain joined = chain_fonts(*loaded, fonts_->boxes);
    ASSERT_EQ(joined.fonts().size(), 3u);
    EXPECT_EQ(joined.fonts()[0], loaded->fonts()[0]);  // shared, not parsed again
    EXPECT_EQ(joined.fonts()[2], fonts_->boxes.fonts()[0]);
}

TEST_F(FontTest, EachCharacterComesFromTheFirstFontHoldingIt) {
    const FontChain one_ao_boxes = chain_fonts(chain_fonts(fonts_->one, fonts_->ao), fonts_->boxes);
    struct Case { const FontChain* chain; char32_t ch; FontChoice choice; };
    const Case cases[] = {
        {&one_ao_boxes, U'x', {0, U'x'}},
        {&one_ao_boxes, U'a', {1, U'a'}},
        {&one_ao_boxes, U'H', {2, U'H'}},
        // Macron vowels no font holds become the plain vowel of the first font having it.
        {&one_ao_boxes, U'\u0101', {1, U'a'}},
        {&one_ao_boxes, U'\u014C', {1, U'O'}},
        {&one_ao_boxes, U'\u014D', {2, U'o'}},
        // Neither the vowel nor its plain form: the first font, which draws its glyph 0.
        {&fonts_->one, U'\u014C', {0, U'\u014C'}},
        {&one_ao_boxes, U'\u0113', {0, U'\u0113'}},
        {&one_ao_boxes, U'Z', {0, U'Z'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font_for_char(*c.chain, c.ch), c.choice) << std::hex << static_cast<std::uint32_t>(c.ch);
}

TEST_F(FontTest, AFallbackGlyphIsDrawnAndMeasuredByItsFontUnderThePrimaryLineMetrics) {
    const FontChain chain = chain_fonts(chain_fonts(fonts_->one, fonts_->ao), fonts_->boxes);
    const GlyphRaster h = chain.rasterize_glyph(U'H', 100.0f);
    EXPECT_EQ(h.height, 72u);
    EXPECT_EQ(h.width, 60u);
    EXPECT_EQ(h.xmin, 5);
    EXPECT_EQ(h.ymin, 0);
    EXPECT_NEAR(chain.char_advance(U'H', 100.0f), 70.0f, kAdvanceTolerance);
    EXPECT_EQ(chain.line_metrics(10.0f), (LineMetrics{7.0f, -1.0f}));  // one.otf's 700 / −100

    // The plain a of ao.ttf: 500 units wide, 400 of ink.
    EXPECT_NEAR(chain.char_advance(U'\u0101', 100.0f), 50.0f, kAdvanceTolerance);
    EXPECT_EQ(chain.rasterize_glyph(U'\u0101', 100.0f).width, 40u);
    // one.otf's empty glyph 0 with its advance of 500 units.
    const GlyphRaster missing = fonts_->one.rasterize_glyph(U'\u014C', 100.0f);
    EXPECT_EQ(missing.height, 0u);
    EXPECT_NEAR(missing.advance, 50.0f, kAdvanceTolerance);
    EXPECT_NEAR(fonts_->one.char_advance(U'\u014C', 100.0f), 50.0f, kAdvanceTolerance);
    // boxes.otf's glyph 0 is a box with ink.
    EXPECT_EQ(fonts_->boxes.rasterize_glyph(U'Z', 100.0f).height, 70u);
    EXPECT_NEAR(fonts_->boxes.char_advance(U'Z', 100.0f), 80.0f, kAdvanceTolerance);
}

TEST_F(FontTest, GlyphMetricsFollowTheBitmapConventions) {
    // 'p' spans −200 .. 500 units: ymin is the bitmap's bottom, below the baseline.
    const GlyphRaster p = fonts_->boxes.rasterize_glyph(U'p', 100.0f);
    EXPECT_EQ(p.height, 70u);
    EXPECT_EQ(p.ymin, -20);
    ASSERT_EQ(p.coverage.size(), std::size_t{p.width} * p.height);
    for (std::uint8_t v : p.coverage) ASSERT_EQ(v, 255);  // edges on whole pixels, unhinted
    const GlyphRaster space = fonts_->boxes.rasterize_glyph(U' ', 100.0f);
    EXPECT_EQ(space.height, 0u);
    EXPECT_NEAR(space.advance, 25.0f, kAdvanceTolerance);
    // Advances are unrounded: 700 units at 10.5 px, not the 7 px of a pixel advance.
    EXPECT_NEAR(fonts_->boxes.char_advance(U'H', 10.5f), 7.35f, kAdvanceTolerance);
    // Sizes FreeType cannot take draw nothing and advance nothing.
    EXPECT_EQ(fonts_->boxes.char_advance(U'H', 0.0f), 0.0f);
    EXPECT_EQ(fonts_->boxes.rasterize_glyph(U'H', -3.0f).height, 0u);
}

TEST_F(FontTest, GlyphsPastTheLargestSideAreRefusedNamingTheFont) {
    // Fresh chains, so that their refusals are this test's alone. huge.ttf's 'H' is 1312.5 em
    // a side, its 'x' 6 × 8 units at 16 per em; boxes' U+56FD is 0.9 em a side.
    const auto huge_path = fonts_->dir / "huge.ttf";
    const auto huge = load_font_file(huge_path);
    const auto boxes = load_font_file(fonts_->dir / "boxes.otf");
    ASSERT_TRUE(huge.has_value() && boxes.has_value());
    struct Case { const FontChain* chain; char32_t ch; float size; bool drawn; float advance; };
    const Case cases[] = {
        {&*huge, U'x', 24.0f, true, 12.0f},        // the crafted font's ordinary glyph
        {&*huge, U'H', 7.5f, false, 3.75f},        // 9844 px a side
        {&*huge, U'H', 24.0f, false, 12.0f},       // 31500 px: FreeType's largest, a gigabyte
        {&*boxes, U'\u56FD', 1024.0f, true, 1024.0f},  // 923 px: within the side
        {&*boxes, U'\u56FD', 1200.0f, false, 1200.0f}, // 1080 px
    };
    for (const auto& c : cases) {
        const GlyphRaster g = c.chain->rasterize_glyph(c.ch, c.size);
        EXPECT_EQ(g.height > 0, c.drawn) << c.size;
        EXPECT_LE(g.width, kLargestGlyphSide);
        EXPECT_LE(g.height, kLargestGlyphSide);
        EXPECT_EQ(g.coverage.size(), std::size_t{g.width} * g.height);
        EXPECT_NEAR(g.advance, c.advance, kAdvanceTolerance) << c.size;
    }
    const auto huge_refusals = huge->refused_glyphs();
    ASSERT_EQ(huge_refusals.size(), 1u);
    EXPECT_EQ(huge_refusals[0], "font " + huge_path.string() +
                                    ": glyph 2 at 7.5 px would be 9844 \u00d7 9844 px, more than the 1024 px a "
                                    "side that text can use; drawn without ink (2 glyphs refused in all)");
    ASSERT_EQ(boxes->refused_glyphs().size(), 1u);
    EXPECT_NE(boxes->refused_glyphs()[0].find("glyph 7 at 1200 px would be 1080 \u00d7 1080 px"), std::string::npos)
        << boxes->refused_glyphs()[0];
    EXPECT_TRUE(fonts_->one.refused_glyphs().empty());
}

TEST_F(FontTest, LineMetricsScaleTheHorizontalHeaderOrDefault) {
    const FontChain fake({std::make_shared<FakeFace>(std::map<char32_t, FakeFace::Glyph>{})});
    EXPECT_EQ(fake.line_metrics(10.0f), (LineMetrics{8.0f, -2.0f}));
    EXPECT_EQ(fonts_->ao.line_metrics(10.0f), (LineMetrics{9.0f, -3.0f}));
    EXPECT_EQ(fonts_->boxes.line_metrics(25.0f), (LineMetrics{20.0f, -5.0f}));
}

TEST_F(FontTest, CapHeightRatioIsTheRowsOfHAtOneHundred) {
    EXPECT_EQ(cap_height_ratio(fonts_->boxes), 0.72f);
    EXPECT_EQ(cap_height_ratio(fonts_->one), 1.0f);  // no 'H', and an empty glyph 0
}

TEST(Font, MostlyCjkCountsStrictlyAndSkipsSpaces) {
    struct Case { std::string text; bool cjk; };
    const Case cases[] = {
        {"国国a", true},
        {"国a", false},
        {"", false},
        {"   ", false},
        {"\u3000\u3000\u3000国a", false},  // the ideographic space counts on neither side
        {"国 \u3000 a\u00A0国", true},
        {"\u3000", false},
        {"漢字", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_mostly_cjk(c.text), c.cjk) << c.text;
}

TEST_F(FontTest, BlockInkBoundsSpanEveryLine) {
    const std::string_view spaces[] = {"  ", " "};
    EXPECT_EQ(block_ink_bounds(fonts_->boxes, spaces, std::nullopt, 100.0f), (InkBounds{0.0f, 0.0f}));
    EXPECT_EQ(block_ink_bounds(fonts_->boxes, {}, std::nullopt, 100.0f), (InkBounds{0.0f, 0.0f}));
    // Line advance 100 (800 + 200 units); the p of the second line reaches 20 below its baseline.
    const std::string_view two[] = {"H", "p"};
    EXPECT_EQ(block_ink_bounds(fonts_->boxes, two, std::nullopt, 100.0f), (InkBounds{-72.0f, 120.0f}));
    EXPECT_EQ(block_ink_bounds(fonts_->boxes, two, 1.5f, 100.0f), (InkBounds{-72.0f, 170.0f}));
}

TEST_F(FontTest, SteadyBaselineIgnoresTheWordsOwnInk) {
    const std::string_view plain[] = {"oo"};
    const std::string_view deep[] = {"pp"};
    const auto place = [&](std::string_view text, std::span<const std::string_view> lines, bool steady) {
        return line_placement(fonts_->boxes, text, lines, std::nullopt, steady, 98.0f, 100.0f);
    };
    // From 'H' (top −72) and 'p' (bottom 20): (98 − 92) / 2 + 1 + 72.
    EXPECT_EQ(place("oo", plain, true), 76.0f);
    EXPECT_EQ(place("pp", deep, true), 76.0f);
    // Centred on its own ink: o spans −50 .. 0, p −50 .. 20.
    EXPECT_EQ(place("oo", plain, false), 75.0f);
    EXPECT_EQ(place("pp", deep, false), 65.0f);
    // A mostly-CJK text measures U+56FD (−80 .. 10) instead.
    const std::string_view cjk[] = {"国"};
    EXPECT_EQ(place("国", cjk, true), (98.0f - 90.0f) * 0.5f + 1.0f + 80.0f);
}

TEST(Font, DecodesUtf8WithReplacementForMalformedBytes) {
    struct Case { std::string text; std::u32string chars; };
    const Case cases[] = {
        {"a\xC4\x81\xE5\x9B\xBD\xF0\x9F\x98\x80", U"a\u0101\u56FD\U0001F600"},
        {"\xC4", U"\uFFFD"},
        {"\xC0\x80x", U"\uFFFD\uFFFDx"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate is not a character
        {"\xE5\x9Bz", U"\uFFFD\uFFFDz"},
    };
    for (const auto& c : cases) {
        const auto got = decode_utf8(c.text);
        EXPECT_EQ(std::u32string(got.begin(), got.end()), c.chars);
    }
}

TEST(BuiltinFont, IsMplus2MediumParsedOnce) {
    const auto bytes = builtin_font_bytes();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "OTTO");
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    EXPECT_EQ(&chain, &builtin_chain());
    EXPECT_GT(chain->rasterize_glyph(U'H', 100.0f).height, 0u);
    EXPECT_GT(chain->rasterize_glyph(U'\u56FD', 100.0f).height, 0u);
    EXPECT_LT(chain->rasterize_glyph(U'p', 100.0f).ymin, 0);
    EXPECT_GT(chain->char_advance(U'p', 100.0f), 0.0f);
}

TEST(BuiltinFont, LineMetricsAreTheHorizontalHeaderAsFontToolsReadsIt) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
#ifdef _WIN32
    // fontTools' reading of the same font file, made on the Linux side.
    const std::string out = testkit::read_text(testkit::linux_made_file("builtin-metrics.txt"));
#else
    testkit::require_python_module("fontTools");
    testkit::TempDir dir;
    testkit::write_file(dir / "builtin.otf", builtin_font_bytes());
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/vantrel-render/tests/make_test_fonts.py";
    int status = -1;
    const std::string out = testkit::run_command(
        "/usr/bin/python3 '" + script + "' metrics '" + (dir / "builtin.otf").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
#endif
    int ascent = 0, descent = 0, upem = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d", &ascent, &descent, &upem), 3) << out;
    for (float size : {10.0f, 32.0f, 100.0f, 17.25f}) {
        const LineMetrics m = chain->line_metrics(size);
        EXPECT_EQ(m.ascent, static_cast<float>(ascent) * size / static_cast<float>(upem)) << size;
        EXPECT_EQ(m.descent, static_cast<float>(descent) * size / static_cast<float>(upem)) << size;
    }
}

}  // namespace
}  // namespace vantrel::text
