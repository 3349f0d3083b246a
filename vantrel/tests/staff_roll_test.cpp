#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sprite_art.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/play/staff_roll.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::play {
namespace {

using lettering::EntryPart;
using lettering::PixelRect;
using Parts = std::map<std::uint16_t, std::vector<EntryPart>>;

// Half the size a byte, the ink from 0.8 of the size above the baseline to 0.2 below.
sprites::TextExtent stub_extent(std::string_view text, float size) {
    return {0.5f * size * static_cast<float>(text.size()), -0.8f * size, 0.2f * size};
}
const StaffMeasure kStub = stub_extent;

EntryPart part(std::string text, PixelRect region, std::optional<std::string> shared = std::nullopt,
               std::optional<std::string> kanji = std::nullopt) {
    EntryPart p;
    p.text = std::move(text);
    p.region = region;
    p.shared_group = std::move(shared);
    p.kanji = std::move(kanji);
    return p;
}
EntryPart name(std::string text, PixelRect region, std::optional<std::string> kanji = std::nullopt) {
    return part(std::move(text), region, "ending.name", std::move(kanji));
}
EntryPart role(std::string text, PixelRect region) { return part(std::move(text), region, "ending.role"); }

// A bank of 0x400 entries whose art entry 0x3F0 has its own art palette.
sprites::SpriteBank palette_bank() {
    const testkit::ArtBank empty = testkit::art_bank_of({});
    auto cg = CgArt::parse(empty.cg_rom);
    auto tiles = cg->tiles();
    ArtPalettes palettes;
    palettes.palettes.push_back(Palette{});
    palettes.entries.push_back({0x3F0, 0});
    const auto bytes = write_cg_rom(*tiles, palettes);
    auto with = CgArt::parse(bytes);
    if (!with) throw std::runtime_error("cg.rom with an art palette does not parse");
    return sprites::SpriteBank::load(*with, std::vector<ArtEntry>(0x400));
}

// A credit sprite 320 × 32 on backdrop 1: lettering boxes of `ink` in the rows given, per
// region half (left half ink 7, right half ink 9 unless said).
struct Credit {
    std::size_t w = 320, h = 32;
    vantrel::test::Art art{w, h};
    Credit() { art.box(0, 0, w, h, 1); }
    Credit& ink(std::size_t x0, std::size_t x1, std::size_t top, std::size_t rows, std::uint8_t index) {
        art.box(x0, top, x1, top + rows, index);
        return *this;
    }
};

struct RollFixture {
    sprites::SpriteBank bank = palette_bank();
    Parts parts;

    // Sprite `id`: a name part of `name_rows` lettering rows on the left, a role part of
    // `role_rows` on the right.
    void credit(std::uint16_t id, std::size_t name_rows, std::size_t role_rows, EntryPart n, EntryPart r) {
        const std::size_t top = std::min<std::size_t>(4, 32 - name_rows);
        vantrel::test::put_art(bank, id, Credit().ink(10, 100, top, name_rows, 7).ink(170, 300, 8, role_rows, 9).art);
        parts[id] = {std::move(n), std::move(r)};
    }
    std::optional<StaffRollText> build(const std::vector<StaffGroup>& full, std::optional<std::string> templ = "[{kanji}]") {
        return StaffRollText::build(bank, parts, full, {}, lettering::FontChoice::Body, std::move(templ));
    }
};

constexpr PixelRect kLeft{0, 0, 160, 32};
constexpr PixelRect kRight{160, 0, 160, 32};

TEST(StaffRollText, BackdropInkAndHeightsFromTheArt) {
    RollFixture f;
    f.credit(0x300, 24, 16, name("Ann Lee", kLeft, "Li"), role("Producer", kRight));
    // Border: as many 2s as 3s; the backdrop is 3. Inside: as many 5s as 2s; the ink is 5.
    vantrel::test::Art tie{32, 32};
    tie.box(0, 0, 16, 1, 2).box(16, 0, 32, 1, 3).box(0, 31, 16, 32, 2).box(16, 31, 32, 32, 3);
    tie.box(0, 1, 1, 31, 2).box(31, 1, 32, 31, 3).box(8, 10, 12, 14, 5).box(20, 10, 24, 14, 2);
    vantrel::test::put_art(f.bank, 0x301, tie);
    f.parts[0x301] = {role("Tie", PixelRect{1, 1, 30, 30})};
    // Only index 0 on its border: not analysed.
    vantrel::test::put_art(f.bank, 0x302, vantrel::test::Art{32, 32}.box(4, 4, 20, 20, 6));
    f.parts[0x302] = {role("Inner", PixelRect{0, 0, 32, 32})};
    // A part without ink: the whole sprite stays art.
    vantrel::test::put_art(f.bank, 0x303, Credit().ink(10, 100, 4, 20, 7).art);
    f.parts[0x303] = {name("A B", kLeft), role("Empty", kRight)};
    // Its own art palette.
    vantrel::test::put_art(f.bank, 0x3F0, Credit().ink(10, 100, 4, 20, 7).ink(170, 300, 8, 12, 9).art);
    f.parts[0x3F0] = {name("Cy Doe", kLeft), role("Sound", kRight)};

    const auto text = f.build({{0, {{0x300, 0, 0}, {0x301, 0, 0}, {0x302, 0, 0}, {0x303, 0, 0}, {0x3F0, 0, 0}}}});
    ASSERT_TRUE(text);
    const StaffItem& n = text->sprites.at(0x300).items.at(0);
    EXPECT_EQ(n.kind, StaffKind::Name);
    EXPECT_EQ(n.ink, 7);
    EXPECT_EQ(n.height, 24.0f);
    EXPECT_EQ(n.palette, kStaffPalette);
    EXPECT_EQ(n.kanji, std::vector<std::string>{"Li"});
    EXPECT_EQ(text->sprites.at(0x300).items.at(1).ink, 9);
    EXPECT_EQ(text->sprites.at(0x301).items.at(0).ink, 5);
    EXPECT_FALSE(text->sprites.contains(0x302));
    EXPECT_TRUE(text->sprites.at(0x303).items.empty());
    EXPECT_EQ(text->sprites.at(0x3F0).items.at(0).palette, 0x80);
    EXPECT_EQ(text->sprites.at(0x3F0).items.at(1).palette, 0x80);
}

TEST(StaffRollText, RegionsAreClippedToTheArt) {
    RollFixture f;
    vantrel::test::put_art(f.bank, 0x300, Credit().ink(10, 100, 4, 24, 7).ink(170, 300, 8, 16, 9).art);
    // Reaching past the art's right and bottom edges: only the part inside counts.
    f.parts[0x300] = {name("Ann Lee", PixelRect{0, 0, 0xFFFF, 0xFFFF}), role("Producer", PixelRect{160, 0, 60000, 40})};
    auto text = f.build({{0, {{0x300, 0, 0}}}});
    ASSERT_TRUE(text);
    EXPECT_EQ(text->sprites.at(0x300).items[0].region, (PixelRect{0, 0, 320, 32}));
    EXPECT_EQ(text->sprites.at(0x300).items[1].region, (PixelRect{160, 0, 160, 32}));
    // Wholly outside: no ink, the sprite stays art.
    f.parts[0x300][1].region = PixelRect{400, 40, 10, 10};
    text = f.build({{0, {{0x300, 0, 0}}}});
    EXPECT_FALSE(text);  // and with it the only role: no English roll
}

TEST(StaffRollText, SizesAreUpperMediansOfTheMeasuredHeights) {
    struct Case {
        std::vector<std::size_t> heights;
        float size;
    };
    for (const Case& c : {Case{{30, 20, 26, 22, 24}, 18.0f}, Case{{26, 20, 24, 22}, 18.0f}, Case{{16}, 12.0f}}) {
        RollFixture f;
        StaffGroup g;
        for (std::size_t i = 0; i < c.heights.size(); ++i) {
            const auto id = static_cast<std::uint16_t>(0x300 + i);
            f.credit(id, c.heights[i], 12, name("N", kLeft), role("R", kRight));
            g.items.push_back({id, 0, 0});
        }
        const auto text = f.build({g});
        ASSERT_TRUE(text);
        EXPECT_EQ(text->name_size, c.size);
        EXPECT_EQ(text->role_size, 9.0f);
    }
    // Without a role part the English roll is not possible.
    RollFixture f;
    f.credit(0x300, 20, 12, name("N", kLeft), part("Company", kRight));
    EXPECT_FALSE(f.build({{0, {{0x300, 0, 0}}}}));
}

TEST(StaffRollText, PartKindsLinesAndKanji) {
    RollFixture f;
    f.credit(0x300, 24, 16, part("Ann Lee · Bo Kim · Cy Doe", kLeft, std::nullopt, "Li · Jin · Du"),
             part("Line one\nLine two", kRight));
    f.credit(0x301, 24, 16, name("Ann Lee · Bo Kim · Cy Doe", kLeft, "Li · Jin"), role("Music", kRight));
    f.credit(0x302, 24, 16, name("Dee", kLeft), part("Company · Inc", kRight, "ending.role"));
    const auto text = f.build({{0, {{0x300, 0, 0}, {0x301, 0, 0}, {0x302, 0, 0}}}});
    ASSERT_TRUE(text);
    const auto& a = text->sprites.at(0x300).items;
    EXPECT_EQ(a[0].kind, StaffKind::Name);  // " · " without a shared group
    EXPECT_EQ(a[0].lines, (std::vector<std::string>{"Ann Lee", "Bo Kim", "Cy Doe"}));
    EXPECT_EQ(a[0].kanji, (std::vector<std::string>{"Li", "Jin", "Du"}));
    EXPECT_EQ(a[1].kind, StaffKind::Other);
    EXPECT_EQ(a[1].lines, (std::vector<std::string>{"Line one", "Line two"}));
    // Two kanji for three names: none at all.
    EXPECT_TRUE(text->sprites.at(0x301).items[0].kanji.empty());
    // A role keeps its " · ".
    EXPECT_EQ(text->sprites.at(0x302).items[1].lines, std::vector<std::string>{"Company · Inc"});
}

void expect_runs(const LaidOutCredit& got, const std::vector<TextRun>& want) {
    std::vector<TextRun> texts;
    for (const StaffRun& r : got)
        if (const auto* t = std::get_if<TextRun>(&r)) texts.push_back(*t);
    ASSERT_EQ(texts.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(texts[i].text, want[i].text);
        EXPECT_NEAR(texts[i].x, want[i].x, 1e-3);
        EXPECT_NEAR(texts[i].y, want[i].y, 1e-3);
        EXPECT_NEAR(texts[i].w, want[i].w, 1e-3);
        EXPECT_NEAR(texts[i].h, want[i].h, 1e-3);
        EXPECT_EQ(texts[i].size, want[i].size);
        EXPECT_EQ(texts[i].ink, want[i].ink);
        EXPECT_EQ(texts[i].display, want[i].display);
    }
}

TEST(StaffRollLayout, TwoColumnCreditRuns) {
    RollFixture f;
    f.credit(0x300, 24, 16, name("Ann Lee", kLeft, "Li"), role("Producer", kRight));
    const auto text = f.build({{0, {{0x300, 200, 20}}}});
    ASSERT_TRUE(text);
    ASSERT_EQ(text->name_size, 18.0f);
    ASSERT_EQ(text->role_size, 12.0f);
    const auto laid = StaffRoll::layout(*text, kStub, {{0x300, 200, 20}}, kStaffUpperBound, kFullLowerBound);
    ASSERT_TRUE(laid);
    // Names 18 px, roles 12 px; the name's line 30.6 high and the role's 19.2, both centred on
    // the sprite (y 20 to 52); the kanji after the name and a space, in ink 78 for ink 7; the
    // role column at the shared width (63 + 9 + 24) + 18.
    expect_runs(*laid, {
                           {"Ann Lee", 200, 12.6f, 63, 54, 18, 7, kStaffPalette, false},
                           {"[Li]", 272, 23.4f, 24, 36, 12, 78, kStaffPalette, false},
                           {"Producer", 314, 20.4f, 48, 36, 12, 9, kStaffPalette, false},
                       });
    // Without the kanji template neither the kanji nor its width.
    const auto plain = f.build({{0, {{0x300, 200, 20}}}}, std::nullopt);
    const auto bare = StaffRoll::layout(*plain, kStub, {{0x300, 200, 20}}, kStaffUpperBound, kFullLowerBound);
    ASSERT_TRUE(bare);
    expect_runs(*bare, {
                           {"Ann Lee", 200, 12.6f, 63, 54, 18, 7, kStaffPalette, false},
                           {"Producer", 281, 20.4f, 48, 36, 12, 9, kStaffPalette, false},
                       });
}

std::vector<TextRun> text_runs(const LaidOutCredit& c) {
    std::vector<TextRun> out;
    for (const StaffRun& r : c)
        if (const auto* t = std::get_if<TextRun>(&r)) out.push_back(*t);
    return out;
}

TEST(StaffRollLayout, LineStepsBandsAndTheRightLimit) {
    RollFixture f;
    f.credit(0x300, 24, 16, name("Ann Lee · Bo Kim · Cy Doe", kLeft, "Li · Jin · Du"), role("A\nB", kRight));
    f.credit(0x301, 24, 16, name("Dee", kLeft), role("Music", kRight));
    const auto text = f.build({{0, {{0x300, 0, 0}, {0x301, 0, 0}}}});
    ASSERT_TRUE(text);
    // The middle of the bounds (229.2) splits the bands: 0x301's centre (230) lies just below
    // it, so it is laid out between 349.6 and 476. Far to the right, the block ends at 624.
    const auto laid = StaffRoll::layout(*text, kStub, {{0x300, 600, 20}, {0x301, 600, 214}}, kStaffUpperBound,
                                        kFullLowerBound);
    ASSERT_TRUE(laid);
    const auto runs = text_runs(*laid);
    ASSERT_EQ(runs.size(), 3u * 2 + 2 + 2);
    EXPECT_NEAR(runs[2].y - runs[0].y, 1.7f * 18, 1e-3);  // name, kanji, name, kanji, ...
    EXPECT_NEAR(runs[4].y - runs[2].y, 1.7f * 18, 1e-3);
    EXPECT_NEAR(runs[7].y - runs[6].y, 1.6f * 12, 1e-3);  // the role's two lines
    // Shared width: "Ann Lee" 63 + 9 + "[Li]" 24; block 96 + 18 + 6 = 120.
    EXPECT_NEAR(runs[0].x, 624 - 120, 1e-3);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_LT(runs[i].y + runs[i].h / 2, kStaffUpperBound) << i;
    for (std::size_t i = 8; i < 10; ++i) {
        EXPECT_GE(runs[i].y + runs[i].h / 2, kFullLowerBound + 4) << i;
        EXPECT_LE(runs[i].y + runs[i].h / 2, 476.0f) << i;
    }
}

TEST(StaffRollLayout, LongRoleLinesAreSplitAtTheirBestSpace) {
    // Two spaces whose wider halves are equal: the left one.
    EXPECT_EQ(split_text_widths("aa bb cc", 10, kStub), (std::pair<std::string, std::string>{"aa", "bb cc"}));
    EXPECT_EQ(split_text_widths("aaaa b cc ddd", 10, kStub), (std::pair<std::string, std::string>{"aaaa b", "cc ddd"}));
    EXPECT_FALSE(split_text_widths("abcdef", 10, kStub));

    RollFixture f;
    const std::string long_role =
        "Planning and direction of the whole sound team and the music team of the synthetic game staff";
    f.credit(0x300, 24, 16, name("Ann Lee", kLeft), role(long_role, kRight));
    auto text = f.build({{0, {{0x300, 0, 0}}}});
    ASSERT_TRUE(text);
    const auto laid = StaffRoll::layout(*text, kStub, {{0x300, 300, 20}}, kStaffUpperBound, kFullLowerBound);
    ASSERT_TRUE(laid);
    const auto runs = text_runs(*laid);
    ASSERT_GE(runs.size(), 3u);
    std::string joined;
    for (std::size_t i = 1; i < runs.size(); ++i) joined += (i == 1 ? "" : " ") + runs[i].text;
    EXPECT_EQ(joined, long_role);
    EXPECT_GE(runs[0].x, 15.99f);

    // A line without spaces is never split: the credit fails.
    f.parts[0x300][1].text = std::string(100, 'x');
    text = f.build({{0, {{0x300, 0, 0}}}});
    EXPECT_FALSE(StaffRoll::layout(*text, kStub, {{0x300, 300, 20}}, kStaffUpperBound, kFullLowerBound));
}

TEST(StaffRollLayout, ArtPiecesStayArtBesideTheText) {
    RollFixture f;
    // In place (0x3a8 has pieces of type 0): every piece at its place, every item as one run.
    vantrel::test::put_art(f.bank, 0x3A8, vantrel::test::Art{480, 96}.box(0, 0, 480, 96, 1).box(300, 10, 400, 30, 7).box(10, 60, 100, 76, 9));
    f.parts[0x3A8] = {name("Ann Lee · Bo Kim", PixelRect{290, 0, 190, 40}), role("Logo team", PixelRect{0, 50, 200, 40})};
    // A piece following its item (0x3c2, type 2 after item 0).
    f.credit(0x3C2, 24, 16, name("Cy Doe", kLeft), role("Art", kRight));
    auto text = f.build({{0, {{0x3A8, 0, 0}}}, {1, {{0x3C2, 0, 0}}}});
    ASSERT_TRUE(text);
    const auto inplace = StaffRoll::layout(*text, kStub, {{0x3A8, 100, 300}}, kStaffUpperBound, kFullLowerBound);
    ASSERT_TRUE(inplace);
    ASSERT_EQ(inplace->size(), 4u);
    EXPECT_EQ(std::get<SpriteRun>((*inplace)[0]), (SpriteRun{0x3A8, 104, 306, {4, 6, 274, 85}}));
    EXPECT_EQ(std::get<SpriteRun>((*inplace)[1]), (SpriteRun{0x3A8, 390, 356, {290, 56, 169, 28}}));
    const TextRun& names = std::get<TextRun>((*inplace)[2]);
    EXPECT_EQ(names.text, "Ann Lee Bo Kim");
    EXPECT_EQ(names.x, 390.0f);
    EXPECT_NEAR(names.y + names.h / 2, 320.0f, 1e-3);  // centred on the region's middle
    EXPECT_EQ(std::get<TextRun>((*inplace)[3]).size, text->name_size);

    const auto after = StaffRoll::layout(*text, kStub, {{0x3C2, 100, 20}}, kStaffUpperBound, kFullLowerBound);
    ASSERT_TRUE(after);
    const auto piece = std::find_if(after->begin(), after->end(),
                                    [](const StaffRun& r) { return std::holds_alternative<SpriteRun>(r); });
    ASSERT_NE(piece, after->end());
    const SpriteRun& s = std::get<SpriteRun>(*piece);
    const TextRun& first = std::get<TextRun>(after->front());
    EXPECT_EQ(s.source, (PixelRect{94, 2, 236, 43}));
    EXPECT_EQ(s.x, first.x);  // in the names' column, below the name
    // Its slot (43 + 0.6 × 12) follows the name's 30.6, centred: 0.6 × 12 / 2 below its top.
    const float column_top = first.y + (first.h - first.size) / 2 + 0.8f * first.size - (1.7f * 18 + 18) / 2;
    EXPECT_NEAR(s.y, column_top + 1.7f * 18 + 0.3f * 12, 1e-3);
}

TEST(StaffRollFit, LowersTheNameSizeUntilEveryCreditFits) {
    RollFixture f;
    // Three names 24 px high (size 18 wanted 24 → 18), roles 16 (12): the floor is 18.
    f.credit(0x300, 32, 16, name("Ann", kLeft), role("A", kRight));
    f.credit(0x301, 32, 16, name("Ann · Bo · Cy", kLeft), role("B", kRight));
    auto text = f.build({{0, {{0x300, 0, 0}}}, {1, {{0x301, 0, 0}}}});
    ASSERT_TRUE(text);
    ASSERT_EQ(text->name_size, 24.0f);
    // Three lines of 1.7 × s fit the upper band's 104.8 from s = 20.5.
    std::vector<StaffCredit> credits{{{true, 0}, {{0x300, 100, 20}}, kStaffUpperBound, kFullLowerBound},
                                     {{true, 1}, {{0x301, 100, 20}}, kStaffUpperBound, kFullLowerBound}};
    EXPECT_TRUE(StaffRoll::fits(*text, kStub, credits));
    EXPECT_EQ(text->name_size, 20.5f);
    EXPECT_EQ(collect_staff_roll(*text, kStub, credits).size(), 2u);

    // Seven lines never fit above 18: the measured size comes back.
    f.parts[0x301][0].text = "A · B · C · D · E · F · G";
    text = f.build({{0, {{0x300, 0, 0}}}, {1, {{0x301, 0, 0}}}});
    EXPECT_FALSE(StaffRoll::fits(*text, kStub, credits));
    EXPECT_EQ(text->name_size, 24.0f);
    // The credit that does not lay out is left out of the collection.
    const auto map = collect_staff_roll(*text, kStub, credits);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(map.contains(CreditKey{true, 0}));

    // A name size below 1.5 × the role size allows no shrinking: false without measuring.
    text->name_size = 12;
    text->role_size = 9;
    int calls = 0;
    const StaffMeasure counting = [&](std::string_view t, float s) {
        ++calls;
        return stub_extent(t, s);
    };
    EXPECT_FALSE(StaffRoll::fits(*text, counting, credits));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(text->name_size, 12.0f);
}

EndingTables one_credit_tables(std::uint16_t art) {
    EndingTables t;
    t.full = {{art, 100, 20, 0, 1, 0}, {kStaffListEnd, 0, 0, 0, 0, 0}};
    t.plain = {{kStaffListEnd, 0, 0, 0, 0, 0}};
    return t;
}

TEST(StaffRollStart, PrintsWhenTheRollDoesNotFitAndKeepsTheSprites) {
    RollFixture f;
    f.credit(0x300, 32, 16, name("A · B · C · D · E · F · G", kLeft), role("Roles", kRight));
    testing::internal::CaptureStdout();
    const auto none = lay_out_staff_roll(f.bank, kStub, f.parts, one_credit_tables(0x300), lettering::FontChoice::Body,
                                         "{kanji}");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ending] staff roll does not fit as text; the sprites stay\n");
    EXPECT_TRUE(none.empty());

    // No parts: no English roll and no message.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(lay_out_staff_roll(f.bank, kStub, {}, one_credit_tables(0x300), lettering::FontChoice::Body, {}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(StaffRollStart, LaysOutWithTheBuiltInFont) {
    RollFixture f;
    f.credit(0x300, 24, 16, name("Ann Lee", kLeft, "李"), role("Producer", kRight));
    EXPECT_FALSE(bank_measure(f.bank, lettering::FontChoice::Body));
    auto chain = text::font_from_bytes(text::builtin_font_bytes());
    ASSERT_TRUE(chain);
    f.bank.set_body_font(std::make_shared<const text::TextRenderer>(std::make_shared<const text::FontChain>(*chain)));
    const auto measure = bank_measure(f.bank, lettering::FontChoice::Display);  // the body font stands in
    ASSERT_TRUE(measure);
    testing::internal::CaptureStdout();
    const auto roll = lay_out_staff_roll(f.bank, *measure, f.parts, one_credit_tables(0x300),
                                         lettering::FontChoice::Body, "({kanji})");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(roll.size(), 1u);
    const auto runs = text_runs(roll.at(CreditKey{true, 0}));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].text, "(李)");
    EXPECT_GT(runs[0].w, 0.0f);
    EXPECT_GT(runs[2].x, runs[1].x);
    EXPECT_EQ(runs[0].h, 3 * 18.0f);
}

}  // namespace
}  // namespace vantrel::play
