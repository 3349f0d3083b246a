/*
 * Checks the label audit from its option parser up to a complete run of the command. The early
 * tests feed literal tables to parse_options, allowed_reason and the key functions; the report,
 * crop and dump tests build small inputs in memory and compare text with golden files or single
 * picture pixels with worked-out colours. The run tests write a synthetic game and a catalogue to
 * a temporary folder, point VANTREL_DATA_DIR at it and read back the files, stderr and stdout.
 * part_of takes its allowed reasons from the real table, so the keys used in the report tests
 * decide which findings count as explained.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <algorithm>

#include "sprite_art.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/environment.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/synthetic_game.hpp"
#include "vantrel/modes/label_audit/label_audit.hpp"
#include "vantrel/english/locale/catalogue.hpp"
#include "vantrel/english/locale/entry_key.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace label_audit;
using text_audit::FindingKind;

// Opened in binary so that line endings reach the comparison unchanged. A file that cannot be
// opened gives an empty string, so a wrong name shows up as a mismatch against the produced text,
// not as a read error.
std::string golden(std::string_view name) {
    std::ifstream f(fs::path(VANTREL_SOURCE_DIR) / "vantrel/tests/data/label_audit" / name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(LabelAuditOptions, ValuesDefaultsAndErrors) {
    // Repeated options behave in two ways: the later --palette replaces the earlier one (+9, then
    // 7), while each --only is added to the list in order. The leading plus sign and the
    // upper-case hex digit must both be accepted.
    const auto all = parse_options(std::vector<std::string>{"--out", "o", "--catalogue", "c.toml", "--palette", "+9",
                                                            "--all-crops", "--only", "tbl 0x3c9", "--only", "x",
                                                            "--dump", "0x1A3", "--palette", "7"});
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(all->out, fs::path("o"));
    EXPECT_EQ(all->catalogue, fs::path("c.toml"));
    EXPECT_EQ(all->palette, 7);
    EXPECT_EQ(all->crops, Crops::All);
    EXPECT_EQ(all->only, (std::vector<std::string>{"tbl 0x3c9", "x"}));
    EXPECT_EQ(all->dump, 0x1a3);
    // An empty argument list must still parse, and crops then default to the flagged parts and no
    // dump is asked for.
    const auto none = parse_options({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->out, fs::path("out/explain/label_audit"));
    EXPECT_EQ(none->palette, 4);
    EXPECT_EQ(none->crops, Crops::Flagged);
    EXPECT_FALSE(none->dump);

    const std::string usage_text(usage);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Two groups of errors: a missing value or an unknown option carries the usage text after its
    // message, a bad number gives the bare message. A value is taken even when it starts with a
    // dash, so "-1" fails as a number and not as an option. 0x10000 is the first tilemap number
    // that no longer fits 16 bits.
    const Case cases[] = {
        {{"--out"}, "--out needs a value\n" + usage_text},
        {{"--no-crops", "--only"}, "--only needs a value\n" + usage_text},
        {{"--crops"}, "unknown option --crops\n" + usage_text},
        {{"--out", "o", "-h"}, "unknown option -h\n" + usage_text},
        {{"--palette", "300"}, "number too large to fit in target type"},
        {{"--palette", "-1"}, "invalid digit found in string"},
        {{"--palette", ""}, "cannot parse integer from empty string"},
        {{"--dump", "0x10000"}, "number too large to fit in target type"},
        {{"--dump", "0xg"}, "invalid digit found in string"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_options(c.args);
        ASSERT_FALSE(parsed) << c.args[0];
        EXPECT_EQ(parsed.error().message(), c.message);
    }
    EXPECT_EQ(usage_text,
              "usage: vantrel label-audit [--out <dir>] [--catalogue <en.toml>] [--palette <n>]\n"
              "    [--no-crops | --all-crops] [--only <key>]... [--dump <tbl>]");
}

TEST(LabelAuditAllowed, MatchRuleOverPartKindAndKeyRanges) {
    // The size is pinned so that a row added to or dropped from the table has to be acknowledged
    // here, along with a case for it below where its range matters.
    EXPECT_EQ(allowed_rows().size(), 31u);
    struct Case {
        std::string key;
        std::size_t part;
        FindingKind kind;
        std::optional<std::string_view> starts;  // of the reason
    };
    // The cases sit on the edges of ranges and change one thing at a time. Sheet 0x544 allows
    // Nearby for cells 16 and 21 but not 22, while 22 has its own Intrudes row; tbl 0x3c9 loses
    // its Border reason when only the part changes from 0 to 1. The "dreamcast " prefix belongs to
    // the key, so the same number can have another reason there.
    const Case cases[] = {
        {"tbl 0x3c9", 0, FindingKind::Border, "the split-flap gap across the face"},
        {"tbl 0x3d4", 0, FindingKind::Sizing, "the ink box spans"},
        {"tbl 0x3d5", 0, FindingKind::Border, std::nullopt},  // between the ranges
        {"tbl 0x3f1", 0, FindingKind::Border, "the split-flap gap across the face"},
        {"tbl 0x3c9", 1, FindingKind::Border, std::nullopt},
        {"tbl 0x3c9", 0, FindingKind::Leftover, std::nullopt},
        {"tbl 0x3e9", 1, FindingKind::Border, "the split-flap gap across the name panel"},
        {"dreamcast tbl 0x3e9", 0, FindingKind::Border, "on the Dreamcast's sign"},
        {"sheet 0x544 #16", 0, FindingKind::Nearby, "the arrow icon"},
        {"sheet 0x544 #21", 0, FindingKind::Nearby, "the arrow icon"},
        {"sheet 0x544 #22", 0, FindingKind::Nearby, std::nullopt},
        {"sheet 0x544 #22", 0, FindingKind::Intrudes, "the arrow's tip"},
        {"dreamcast sheet 0x564 #20", 0, FindingKind::Nearby, "the arrow icon"},
        {"tbl 0x53b", 1, FindingKind::Nearby, "the A-button picture before the second line stays (\"… and press Ⓐ to confirm.\")"},
        {"dreamcast sheet 0x561 #1", 2, FindingKind::Nearby, "the Dreamcast's A / B button picture"},
        {"sheet 0x50b replay", 0, FindingKind::Leftover, "the red frame of the replay mark"},
        {"tbl 0x548", 1, FindingKind::Backdrop, "not a backdrop"},
        {"tbl 0x549", 1, FindingKind::Backdrop, std::nullopt},
        {"tbl 0x474", 0, FindingKind::Sizing, "one row of the housing"},
        {"tbl 0x476", 0, FindingKind::Sizing, std::nullopt},
        {"tbl 0x9", 0, FindingKind::Intrudes, "a plain label over the handle gauge"},
        {"tbl 0x09", 0, FindingKind::Intrudes, std::nullopt},  // keys compare as written
    };
    for (const Case& c : cases) {
        const auto reason = allowed_reason(c.key, c.part, c.kind);
        // Presence is compared first, and fatally, because the block below dereferences both
        // optionals. Only the start of the reason is compared, so the tail of a reason can be
        // reworded without touching the table above.
        ASSERT_EQ(reason.has_value(), c.starts.has_value()) << c.key;
        if (reason) {
            EXPECT_TRUE(reason->starts_with(*c.starts)) << c.key << ": " << *reason;
        }
    }
    // The rows of one part, kind and key in table order: the first one's reason.
    EXPECT_EQ(*allowed_reason("tbl 0x548", 0, FindingKind::Leftover),
              "the tag's divider and side marks (rows 13–20) touch the name above them and stay");
}

TEST(LabelAuditKeys, EntryKeysAndTheirFileNames) {
    using locale::CatalogueEntry;
    using locale::EntryTarget;
    struct Case {
        CatalogueEntry entry;
        std::string key, sanitised;
    };
    // The region in the second and last entries must leave no trace in the key; the Dreamcast flag
    // shows only as a prefix. The sanitised form becomes part of a crop's file name, as in
    // tbl_0x3c9_0.png, where the last number is the part.
    const Case cases[] = {
        {{{}, {EntryTarget::Tbl{0x3c9, {}}}, false}, "tbl 0x3c9", "tbl_0x3c9"},
        {{{}, {EntryTarget::Tbl{0x3e9, {1, 2, 3, 4}}}, true}, "dreamcast tbl 0x3e9", "dreamcast_tbl_0x3e9"},
        {{{}, {EntryTarget::Sheet{0x544, 22}}, false}, "sheet 0x544 #22", "sheet_0x544_22"},
        {{{}, {EntryTarget::Sheet{0x564, 22}}, true}, "dreamcast sheet 0x564 #22", "dreamcast_sheet_0x564_22"},
        {{{}, {EntryTarget::Rect{0x50b, "replay", {}}}, false}, "sheet 0x50b replay", "sheet_0x50b_replay"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(locale::format_entry_key(c.entry), c.key);
        EXPECT_EQ(sanitised_key(c.key), c.sanitised);
    }
    struct Raw {
        std::string key, sanitised;
    };
    // The results fit three steps: characters other than ASCII letters and digits become
    // underscores, one pass turns each pair of underscores into one, and the ends are trimmed.
    // "__a___b__" goes to "_a__b_" and then "a__b", which is why a run of three or four still
    // leaves two.
    const Raw raws[] = {
        {"__a___b__", "a__b"}, {"a____b", "a__b"}, {"a  b", "a_b"}, {"é/../x", "x"}, {"#", ""}, {"A-9", "A_9"},
    };
    for (const Raw& r : raws) EXPECT_EQ(sanitised_key(r.key), r.sanitised) << r.key;
}

TEST(LabelAuditKeys, PaletteMapTakesEachIndexOnce) {
    // Slot 4 appears twice with different colours. The map must hold two slots, and the later
    // record wins: colour 1 of slot 4 is 2, not 1.
    std::vector<SlotPalette> records(3);
    records[0].slot = 4;
    records[0].colours[1] = 1;
    records[1].slot = 1;
    records[2].slot = 4;
    records[2].colours[1] = 2;
    const auto map = locale::collect_palette_map(records);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(4)[1], 2u);
    EXPECT_TRUE(map.contains(1));
}

// --- the writers --------------------------------------------------------------------------

text_audit::PixelSet pixels(std::initializer_list<text_audit::Pixel> px) {
    // Builds a pixel set with its bounding box. The list must not be empty, since the box starts
    // from its first pixel and then grows. The upper bounds are exclusive: pixels (3, 20) and (10,
    // 24) give x from 3 to 11 and y from 20 to 25.
    text_audit::PixelSet s;
    s.pixels = px;
    s.bounds = {px.begin()->x, std::size_t{px.begin()->x} + 1, px.begin()->y, std::size_t{px.begin()->y} + 1};
    for (const auto& p : px) {
        s.bounds.x0 = std::min<std::size_t>(s.bounds.x0, p.x);
        s.bounds.x1 = std::max<std::size_t>(s.bounds.x1, p.x + 1u);
        s.bounds.y0 = std::min<std::size_t>(s.bounds.y0, p.y);
        s.bounds.y1 = std::max<std::size_t>(s.bounds.y1, p.y + 1u);
    }
    return s;
}

// A part with a fixed region and window size; tests overwrite the fields they care about. The
// region is x, y, width, height, unlike the ink and pixel boxes, which list both x bounds and then
// both y bounds.
AuditedPart part_of(std::string key, std::size_t index, std::string text, std::vector<text_audit::Finding> findings) {
    AuditedPart p;
    p.key = std::move(key);
    p.part = index;
    p.text = std::move(text);
    p.region = {2, 3, 40, 12};
    p.width = 64;
    p.height = 32;
    p.findings = std::move(findings);
    // Keeps allowed parallel to findings, one entry for each finding and an empty one where no
    // rule applies. It walks p.findings because the parameter has already been moved from, and it
    // needs key and part to be set by now.
    for (const auto& f : p.findings) p.allowed.push_back(allowed_reason(p.key, p.part, text_audit::kind_of(f)));
    return p;
}

TEST(LabelAuditReport, AFindingFreeRunHasZerosAndEmptySections) {
    AuditedPart p = part_of("tbl 0x5", 0, "Go", {});
    p.ink = lettering::InkBox{1, 9, 2, 10};
    const std::vector<AuditedPart> parts{p};
    EXPECT_EQ(report_text(parts, 4, 3), golden("clean_report.md"));
    // With no colours, gradient, box or backdrop set by the test, the style column reads "plain"
    // and the effects column holds a dash, so the row keeps its six columns.
    EXPECT_EQ(parts_tsv(parts), "key\tpart\tregion\tink\tstyle\teffects\ntbl 0x5\t0\t[2, 3, 40, 12]\t[1, 9, 2, 10]\tplain\t-\n");
}

// The three parts between them carry eight finding types, in an order that differs from part to
// part, and different style settings. Fields are set through parts.back() after each push_back,
// because a reference kept from an earlier one would be invalid once the vector grows.
TEST(LabelAuditReport, EachFindingInItsSectionWithItsDescription) {
    text_audit::Border border{pixels({{3, 20}, {10, 24}}), "tb"};
    text_audit::Leftover leftover{pixels({{0, 0}})};
    text_audit::Sizing sizing{text_audit::PixelBox{1, 5, 2, 6}, std::nullopt};
    std::vector<AuditedPart> parts;
    // One allowed (border of row 1) and one unexplained finding.
    parts.push_back(part_of("tbl 0x3c9", 0, "Say \"hi\"\n2", {leftover, border}));
    parts.back().boxed = true;
    parts.back().backdrop = {1, 2, 3, 4};
    parts.back().colours = lettering::LetteringStyle{std::nullopt, lettering::LetteringOutline{7, 2},
                                                     lettering::LetteringOutline{8, 1}, std::nullopt, 5};
    parts.back().gradient = lettering::LetteringGradient{{{1, 2}, {3, 4}}};
    parts.push_back(part_of("sheet 0x544 #22", 1, "Right", {sizing, text_audit::Intrudes{pixels({{5, 6}})}}));
    parts.back().colours = lettering::LetteringStyle{std::nullopt, std::nullopt, std::nullopt,
                                                     lettering::LetteringShadow{true, 1, -1, 9}, 3};
    parts.push_back(part_of("tbl 0x40d", 0, "Flat", {text_audit::BeyondArt{{1, 0, 2, 3}},
                                                      text_audit::Backdrop{2, {4, 4, 5, 5}},
                                                      text_audit::Nearby{pixels({{1, 1}, {2, 2}})},
                                                      text_audit::OffPanel{pixels({{0, 31}})}}));
    parts.back().colours = lettering::LetteringStyle{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 6};
    EXPECT_EQ(report_text(parts, 12, 9), golden("report.md"));
    EXPECT_EQ(parts_tsv(parts), golden("parts.tsv"));
}

// --- crops --------------------------------------------------------------------------------

TEST(LabelAuditCrop, ScaleHeldBetweenTwoAndEight) {
    // Each expected value equals 768 / width, rounded down and held to the range 2 to 8. For
    // example, 768 / 97 gives 7, 768 / 64 = 12 is cut to 8, and 768 / 800 = 0 is raised to 2.
    const std::pair<std::size_t, std::size_t> cases[] = {{400, 2}, {384, 2}, {256, 3}, {64, 8}, {96, 8}, {97, 7}, {800, 2}, {16, 8}};
    for (const auto& [w, f] : cases) EXPECT_EQ(crop_scale(w), f) << w;
}

// One picture pixel, in the byte order of CropPicture's buffer. The defaulted comparison is what
// lets the tests use EXPECT_EQ on whole colours.
struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
// Reads four bytes at row-major position (y × width + x) × 4. The checked access catches a
// position past the buffer, but an x at or beyond the width would land in a later row, so callers
// have to keep x below it.
Rgba at(const CropPicture& p, std::size_t x, std::size_t y) {
    const std::uint8_t* px = &p.rgba.at((y * p.width + x) * 4);
    return {px[0], px[1], px[2], px[3]};
}
// Found by GoogleTest when an expectation fails. The casts to int make the channels print as
// numbers; a std::uint8_t would otherwise be streamed as a character.
std::ostream& operator<<(std::ostream& o, const Rgba& c) {
    return o << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a);
}

TEST(LabelAuditCrop, CopiesCheckerboardMarksAndOutline) {
    // A 4 × 2 window: index 0 at the left, 1 and 2 beside it.
    const std::vector<std::uint8_t> art{0, 1, 2, 1, 0, 0, 1, 1};
    Palette palette{};
    palette[1] = 0x00112233;  // green 0x11, red 0x22, blue 0x33
    palette[2] = 0x00445566;
    // The second finding has neither of its boxes, so it has nothing to mark and must not disturb
    // the drawing of the first.
    AuditedPart p = part_of("tbl 0x1", 0, "x", {text_audit::Leftover{pixels({{1, 0}})},
                                                  text_audit::Sizing{std::nullopt, std::nullopt}});
    p.region = {1, 0, 2, 2};
    const std::size_t f = 6;
    const CropPicture c = render_crop(art, 4, 2, palette, f, p, {});
    // Two copies of the 4 pixel wide art at the scale 6, with a gap of 8 between them: 24 + 8 + 24
    // = 56. The right copy therefore starts at x = 32.
    ASSERT_EQ(c.width, 6u * 4 * 2 + 8);
    ASSERT_EQ(c.height, 12u);
    const Rgba dark{48, 48, 56, 255}, light{72, 72, 80, 255}, red{255, 0, 0, 255}, cyan{0, 255, 255, 255};
    const Rgba one{0x22, 0x11, 0x33, 255}, two{0x55, 0x44, 0x66, 255};
    EXPECT_EQ(at(c, 0, 0), dark);
    EXPECT_EQ(at(c, 5, 5), dark);  // the squares are 8 picture pixels, not one art pixel
    // Art pixel (0, 1) has index 0, so the checkerboard shows through. Picture row 8 begins the
    // second row of squares, hence the light shade.
    EXPECT_EQ(at(c, 2, 8), light);
    EXPECT_EQ(at(c, 12, 3), two);
    // The gap stays clear, the right copy has its own checkerboard origin.
    EXPECT_EQ(at(c, 24, 0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(at(c, 32, 0), dark);
    // The same art pixel is cyan at (6, 0) in the left copy. Here it shows its palette colour, so
    // the marks and the outline belong to the left copy only.
    EXPECT_EQ(at(c, 32 + 6, 0), one);
    EXPECT_EQ(at(c, 32 + 6, 8), light);
    // The leftover pixel (1, 0): a mark inset by 6 ÷ 3 = 2 inside its 6 × 6 square.
    EXPECT_EQ(at(c, 6 + 2, 2), red);
    // The red mark covers offsets 2 and 3 of the six in each direction. Offset 1 before it and
    // offset 4 after it, checked next, must still be art.
    EXPECT_EQ(at(c, 6 + 3, 3), red);
    EXPECT_EQ(at(c, 6 + 1, 2), one) << "the inset column stays art";
    EXPECT_EQ(at(c, 6 + 4, 4), one);
    // The cyan outline along the scaled region's edges, inside them.
    EXPECT_EQ(at(c, 6, 0), cyan);
    // The region covers art columns 1 and 2 and rows 0 and 1, so its last picture pixel is (3 × 6
    // − 1, 2 × 6 − 1) = (17, 11). Column 18 is already outside and (15, 6) is in the interior, and
    // both keep the art's colour.
    EXPECT_EQ(at(c, 17, 11), cyan);
    EXPECT_EQ(at(c, 6, 7), cyan);
    EXPECT_EQ(at(c, 18, 0), one);
    EXPECT_EQ(at(c, 15, 6), one);
    // At the scale 2 no mark fits.
    const CropPicture small = render_crop(art, 4, 2, palette, 2, p, {});
    // Art pixel (1, 0), the leftover one, covers picture pixels 2 to 3 by 0 to 1. The outline
    // takes column 2 and row 0, which leaves (3, 1) as the one place where a mark could be seen.
    EXPECT_EQ(at(small, 3, 1), one);
}

TEST(LabelAuditCrop, FewColoursForManyIndicesGiveFalseColours) {
    const std::vector<std::uint8_t> art{1, 2, 3, 3};
    Palette same{};
    same[1] = same[2] = same[3] = 0x00ffffff;
    // The region of part_of starts at row 3, below this one-row art, so no outline covers the
    // pixels sampled here.
    const AuditedPart p = part_of("tbl 0x1", 0, "x", {});
    // Repeats the expected formula, with the channels packed as in the palette (green, red, blue
    // from the high byte down). For index 1 the shifted product is 0x9E3779, and the OR makes it
    // 0xDE7779: red 0x77, green 0xDE, blue 0x79. The OR keeps each channel at 0x40 or above, and
    // the multiplication may wrap because it is unsigned.
    const auto false_colour = [](std::uint32_t i) {
        const std::uint32_t w = ((i * 0x9E3779B9u) >> 8) | 0x404040u;
        return Rgba{std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w), 255};
    };
    const CropPicture c = render_crop(art, 4, 1, same, 2, p, {});
    EXPECT_EQ(at(c, 0, 0), false_colour(1));
    EXPECT_EQ(at(c, 2, 0), false_colour(2));
    EXPECT_EQ(at(c, 6, 1), false_colour(3));
    // Two distinct colours for three indices are enough to keep the palette.
    Palette two = same;
    // Index 3 gets a second colour, so the three indices now share two. Index 1 must then appear
    // in its own white instead of a false colour.
    two[3] = 0x00000001;
    const CropPicture kept = render_crop(art, 4, 1, two, 2, p, {});
    EXPECT_EQ(at(kept, 0, 0), (Rgba{255, 255, 255, 255}));
}

TEST(LabelAuditCrop, EnglishBlendsInkOverBaseByCoverage) {
    const std::vector<std::uint8_t> art(4, 1);
    Palette palette{};
    palette[1] = 0x00000000;  // black
    palette[2] = 0x00ffffff;  // white
    palette[3] = 0x000000ff;  // blue
    text::TranslatedPart t;
    t.base = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{3, 0});
    t.coverage = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{255, 51});
    // The area counts picture pixels here, not art pixels: at the scale 2, right + 0 and right + 1
    // lie in the same art pixel, yet only the second is inked. It gets coverage 255, so the white
    // ink hides the blue base completely. The next has coverage 51 over black: 255 × 51 / 255 = 51
    // in each channel.
    t.area = {1, 0, 2, 1};
    t.ink_index = 2;
    const AuditedPart p = part_of("tbl 0x1", 0, "x", {});
    const CropPicture c = render_crop(art, 2, 2, palette, 2, p, std::vector<text::TranslatedPart>{t});
    const std::size_t right = 2 * 2 + 8;
    EXPECT_EQ(at(c, right + 0, 0), (Rgba{0, 0, 0, 255}));
    EXPECT_EQ(at(c, right + 1, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(at(c, right + 2, 0), (Rgba{51, 51, 51, 255}));  // base 0: over the art
    EXPECT_EQ(at(c, 1, 0), (Rgba{0, 0, 0, 255}));              // the left copy is the art
}

// --- dump ---------------------------------------------------------------------------------

TEST(LabelAuditDump, DigitRowsSymbolsAndLegend) {
    sprites::SpriteBank bank = test::empty_bank(3);
    test::Art art{16, 16};
    art.box(1, 0, 2, 1, 7).box(3, 0, 4, 1, 200).box(0, 2, 1, 3, 7);
    test::put_art(bank, 2, art);
    const auto text = dump_text(bank, 2);
    ASSERT_TRUE(text) << text.error().message();
    std::vector<std::string> lines;
    std::istringstream s(*text);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    // Three rows of column digits (hundreds, tens, units, read downwards), one line for each of
    // the 16 art rows, and the legend. Art row n is therefore lines[3 + n].
    ASSERT_EQ(lines.size(), 3u + 16 + 1);
    EXPECT_EQ(lines[0], "     0000000000000000");
    EXPECT_EQ(lines[1], "     0000000000111111");
    EXPECT_EQ(lines[2], "     0123456789012345");
    // Index 0 prints as a dot and takes no symbol. Index 7 is met first and becomes "0", index 200
    // becomes "1", and the legend on the last line maps them back.
    EXPECT_EQ(lines[3], "   0 .0.1............");
    EXPECT_EQ(lines[5], "   2 0...............");
    EXPECT_EQ(lines[18], "  15 ................");
    EXPECT_EQ(lines[19], "0=7 1=200 ");
    EXPECT_EQ(dump_text(bank, 3).error().message(), "no tilemap 0x3");

    // Past the 62nd index the symbol is "?".
    test::Art many{80, 16};
    // Column i has index i + 1. The ten digits and 52 letters run out at index 62, so columns 62
    // to 69 print eight question marks, and the ten unpainted columns after them stay dots. The
    // legend still lists the indices that share the question mark.
    for (std::size_t i = 0; i < 70; ++i) many.box(i, 0, i + 1, 1, static_cast<std::uint8_t>(i + 1));
    test::put_art(bank, 1, many);
    const auto wide = dump_text(bank, 1);
    ASSERT_TRUE(wide);
    EXPECT_NE(wide->find("\n   0 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ????????.........."),
              std::string::npos);
    EXPECT_NE(wide->find("Z=62 ?=63 ?=64 "), std::string::npos);
}

// --- the command over the synthetic game ---------------------------------------------------

// A 64 × 32 panel of index 1 with lettering of index 2 and a frame of index 3 as art entry
// 0x3c9 (whose part 0 has an allowed border finding) and as entry 0x3ca.
struct AuditGame {
    testkit::TempDir root;
    testkit::TempDir out;
    fs::path catalogue;
    AuditGame() {
        testkit::SyntheticGame game = testkit::synthetic_hud_sprite_game();
        test::Art panel{64, 32};
        panel.box(0, 0, 64, 32, 1).box(0, 0, 64, 1, 3).box(0, 31, 64, 32, 3);
        panel.box(8, 8, 10, 24, 2).box(8, 8, 20, 10, 2).box(8, 22, 20, 24, 2);    // a C
        panel.box(26, 8, 28, 24, 2).box(26, 15, 36, 17, 2).box(34, 8, 36, 24, 2);  // an H
        // Columns 44 and 45 lie to the right of the first part's region [4, 4, 36, 24], which ends
        // at column 40, and inside the second part's region [40, 2, 20, 28].
        panel.box(44, 4, 46, 28, 2);                                               // beside the region
        ArtEntry entry;
        entry.cols = 4;
        entry.rows = 2;
        // Cuts the panel into 16 × 16 tiles, left to right and then down, the order the entry
        // lists them in. Pixel (0, 0) of tile (2, 1) comes from panel position 16 × 64 + 32 =
        // 1056.
        for (std::size_t ty = 0; ty < 2; ++ty)
            for (std::size_t tx = 0; tx < 4; ++tx) {
                CgTile t{};
                for (std::size_t y = 0; y < 16; ++y)
                    for (std::size_t x = 0; x < 16; ++x) t[y * 16 + x] = panel.pixels[(ty * 16 + y) * 64 + tx * 16 + x];
                // The new tile's number is the size of the list before the append, so this line
                // has to stay ahead of the push_back.
                entry.tiles.push_back(static_cast<std::uint16_t>(game.art_tiles.size()));
                game.art_tiles.push_back(t);
            }
        game.art_entries.at(0x3c9) = entry;
        game.art_entries.at(0x3ca) = entry;
        // Sheet 0x544 of the synthetic executable has its cell 22 at tiles (6, 3), 3 × 1: a
        // 9 × 4 sheet with the panel's top half there and nothing elsewhere.
        ArtEntry sheet;
        sheet.cols = 9;
        sheet.rows = 4;
        sheet.tiles.assign(36, 0);
        // The positions are 33, 34 and 35, the last three of the 36. Tiles 0 to 2 of the entry are
        // the first three of the panel's top row; the rest of the sheet stays on tile 0.
        for (std::size_t tx = 0; tx < 3; ++tx) sheet.tiles[3 * 9 + 6 + tx] = entry.tiles[tx];
        game.art_entries.at(0x544) = sheet;
        // The entries have to be in place before this call, which puts the game on disk for the
        // command to read.
        game.write_to(root.path());
        catalogue = root.path() / "en.toml";
        // Five parts in total: two for 0x3c9 and one for each of the other three entries. The
        // stderr summary and the golden files depend on this count and on these regions.
        testkit::write_file(catalogue, testkit::ascii(
            "[meta]\nlanguage = \"en\"\nname = \"Audit\"\n\n"
            "[tbl.0x3c9]\nparts = [{text = \"CH\", region = [4, 4, 36, 24]}, {text = \"x\", region = [40, 2, 20, 28]}]\n\n"
            "[tbl.0x3ca]\ntext = \"Chat \\\"x\\\"\"\nregion = [2, 2, 60, 28]\n\n"
            "[tbl.0x2]\ntext = \"Two\"\nregion = [0, 0, 32, 32]\n\n"
            "[sheet.0x544.22]\ntext = \"Right\"\nregion = [4, 4, 36, 11]\n"));
    }
};

struct AuditRun {
    std::expected<void, Error> result;
    std::string err;
};
AuditRun run(const AuditGame& g, std::vector<std::string> args) {
    testkit::ScopedEnv data{"VANTREL_DATA_DIR", path_text(g.root.path())};
    // Placed in front of the caller's arguments so that a test can still pass its own --catalogue:
    // the later one wins, which the missing and damaged catalogue cases rely on.
    args.insert(args.begin(), {"--catalogue", path_text(g.catalogue)});
    testing::internal::CaptureStderr();
    AuditRun r{run_label_audit(args), {}};
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Sorted because directory iteration has no fixed order. The crops folder must exist, or the
// iterator throws.
std::vector<std::string> crops_in(const fs::path& out) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out / "crops")) names.push_back(path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(LabelAuditRun, WritesReportListAndCropsOfTheSyntheticGame) {
    const AuditGame g;
    const AuditRun r = run(g, {"--out", path_text(g.out.path()), "--all-crops"});
    ASSERT_TRUE(r.result) << r.result.error().long_form();
    const auto read = [&](const char* name) {
        const auto bytes = testkit::read_file(g.out.path() / name);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(read("report.md"), golden("synthetic_report.md"));
    EXPECT_EQ(read("parts.tsv"), golden("synthetic_parts.tsv"));
    EXPECT_EQ(r.err, "5 parts, 4 flagged, 3 unexplained; report in " + path_text(g.out.path() / "report.md") + "\n");
    const std::vector<std::string> crops = crops_in(g.out.path());
    ASSERT_FALSE(crops.empty());
    for (const std::string& name : crops) {
        // Starts at a failing value, so the check below cannot pass on a status that was never
        // filled in.
        int status = -1;
        const std::string said =
            testkit::run_command(fmt::format("pngcheck -q '{}' 2>&1", path_text(g.out.path() / "crops" / name)), &status);
        EXPECT_EQ(status, 0) << name << ": " << said;
    }
    // A window 64 pixels wide is cropped at ×8: 8 × 64 × 2 + 8 by 8 × 32 pixels.
    const auto png = testkit::read_file(g.out.path() / "crops" / "tbl_0x3c9_0.png");
    // The height field ends at byte 23, so shorter data must stop the test before be32 reads it.
    ASSERT_GE(png.size(), 24u);
    // PNG stores its numbers big-endian. After the 8-byte signature come the IHDR chunk's length
    // and type, which puts the width at byte 16 and the height at byte 20.
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 1032u);
    EXPECT_EQ(be32(20), 256u);
}

TEST(LabelAuditRun, CropChoiceAndFailures) {
    const AuditGame g;
    {
        const AuditRun r = run(g, {"--out", path_text(g.out.path() / "only"), "--all-crops", "--only", "tbl 0x3c9"});
        ASSERT_TRUE(r.result) << r.result.error().long_form();
        // A key given to --only selects an entry, not a part, so both parts of 0x3c9 are cropped.
        EXPECT_EQ(crops_in(g.out.path() / "only"), (std::vector<std::string>{"tbl_0x3c9_0.png", "tbl_0x3c9_1.png"}));
        const AuditRun all = run(g, {"--out", path_text(g.out.path() / "all"), "--all-crops"});
        ASSERT_TRUE(all.result);
        const auto a = testkit::read_file(g.out.path() / "only" / "report.md");
        const auto b = testkit::read_file(g.out.path() / "all" / "report.md");
        EXPECT_EQ(a, b) << "--only limits the crops alone";
        EXPECT_EQ(testkit::read_file(g.out.path() / "only" / "parts.tsv"), testkit::read_file(g.out.path() / "all" / "parts.tsv"));
    }
    {
        // By default the parts with findings, tbl 0x3c9 part 0 having none.
        const AuditRun r = run(g, {"--out", path_text(g.out.path() / "flagged")});
        ASSERT_TRUE(r.result);
        EXPECT_EQ(crops_in(g.out.path() / "flagged"),
                  (std::vector<std::string>{"sheet_0x544_22_0.png", "tbl_0x2_0.png", "tbl_0x3c9_1.png", "tbl_0x3ca_0.png"}));
    }
    {
        const AuditRun r = run(g, {"--out", path_text(g.out.path() / "none"), "--all-crops", "--no-crops"});
        ASSERT_TRUE(r.result);
        // The later --no-crops overrides --all-crops. The folder itself is still made, since
        // crops_in could not list it otherwise.
        EXPECT_TRUE(crops_in(g.out.path() / "none").empty());
    }
    {
        const AuditRun r = run(g, {"--out", path_text(g.out.path() / "p"), "--palette", "2"});
        ASSERT_FALSE(r.result);
        EXPECT_EQ(r.result.error().message(), "palette 2 is not set at init");
        EXPECT_FALSE(fs::exists(g.out.path() / "p")) << "nothing is written before the audit";
    }
    {
        testing::internal::CaptureStdout();
        const AuditRun r = run(g, {"--dump", "0x3C9"});
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(r.result);
        EXPECT_TRUE(out.starts_with("     0000000000000000000000000000000000000000000000000000000000000000\n")) << out.substr(0, 80);
        // Row 8 crosses the top bar of the C (columns 8 to 19), the two posts of the H (26 and 34)
        // and the bar at 44, each printed with symbol 2 on a ground of symbol 1.
        EXPECT_NE(out.find("\n   8 " + std::string(8, '1') + std::string(12, '2') + "111111221111112211111111" + "22" + std::string(18, '1') + "\n"), std::string::npos);
        // Symbols follow first appearance, not index order: the frame of index 3 fills row 0 and
        // so gets "0", ahead of index 1.
        EXPECT_TRUE(out.ends_with("\n0=3 1=1 2=2 \n")) << out.substr(out.size() - 20);
        const AuditRun missing = run(g, {"--catalogue", path_text(g.out.path() / "no.toml")});
        ASSERT_FALSE(missing.result);
        EXPECT_EQ(missing.result.error().message(), "No such file or directory (os error 2)");
        const AuditRun damaged = run(g, {"--catalogue", path_text(g.root.path() / "BIN" / "ravlo3k.exe")});
        ASSERT_FALSE(damaged.result);
        // The hex number is also accepted without its 0x prefix. 0xffff fits 16 bits, so parsing
        // succeeds and the failure comes from looking the tilemap up.
        const AuditRun past = run(g, {"--dump", "ffff"});
        ASSERT_FALSE(past.result);
        EXPECT_EQ(past.result.error().message(), "no tilemap 0xffff");
    }
}

}  // namespace
}  // namespace vantrel
