/*
 * Builds small synthetic executables, reads the sheet descriptor tables out of them and checks how
 * catalogue entries are resolved against the result. The path runs from a `SynthExe` through
 * `PeImage` to `SheetDescriptors`, which then turn a catalogue's sheet and index into a tilemap
 * key. Much of it compares PC data with Dreamcast data, where other sheets sit at the same
 * addresses and the catalogue's dreamcast sections come into force. Errors are compared by their
 * full text, so a change of wording shows up here.
 */
#include <gtest/gtest.h>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/english/locale/sheet_descriptors.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::locale {
namespace {

using testkit::SynthExe;

// Goes in front of each catalogue written below; the sections appended to it must start with their
// own header, or their keys would fall under [meta].
const std::string kSheetDescriptorsMeta = "[meta]\nlanguage = \"en\"\nname = \"English\"\n";

std::expected<SheetDescriptors, Error> read(const SynthExe& exe) {
    // Kept in a named local so that the bytes are still there while the image is being read.
    const testkit::Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    if (!image) return std::unexpected(Error(image.error()));
    return read_sheet_descriptors(*image);
}


// Returns a reference into `exe`, so a test can change the table before reading it. A wrong
// address throws and fails the test instead of quietly changing nothing.
testkit::SynthSheetTable& table_at(SynthExe& exe, std::uint32_t va) {
    for (auto& t : exe.sheet_tables)
        if (t.va == va) return t;
    throw std::logic_error("no such table");
}

// The Dreamcast release's own sheet named at a PC table's address, with `n` cells.
void dreamcast_table(SynthExe& exe, std::uint32_t va, std::uint16_t sheet, std::size_t n) {
    auto& t = table_at(exe, va);
    t.cells.resize(n);
    // The column is the cell's own index, so a rect read back tells which cell it came from.
    for (std::size_t i = 0; i < n; ++i) t.cells[i] = {sheet, {static_cast<std::uint8_t>(i), 9, 1, 1}};
}

Catalogue parse(const std::string& doc) {
    auto c = parse_catalogue(doc);
    // Turned into an exception, which fails the test with the parser's message, as a plain value
    // is returned here.
    if (!c) throw std::runtime_error(c.error().short_form());
    return std::move(*c);
}

TEST(SheetDescriptors, PcTablesInTheirOrder) {
    const auto d = read(SynthExe());
    ASSERT_TRUE(d) << d.error().short_form();
    EXPECT_FALSE(d->dreamcast);
    std::vector<std::pair<std::uint16_t, std::size_t>> sizes;
    // `rects` runs by sheet number, whereas `sheet_rows()` below keeps the order in which the
    // tables are read.
    for (const auto& [sheet, rects] : d->rects) sizes.emplace_back(sheet, rects.size());
    const std::vector<std::pair<std::uint16_t, std::size_t>> expected = {
        {0x4fa, 37}, {0x4fb, 37}, {0x50b, 5}, {0x513, 5}, {0x53f, 2}, {0x544, 29}, {0x54d, 2}};
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(d->rects.at(0x4fa).at(10), (SubRect{2, 2, 3, 1}));
    // The two one-cell tables of a sheet follow each other.
    EXPECT_EQ(d->rects.at(0x54d), (std::vector<SubRect>{{0, 1, 2, 1}, {0, 1, 2, 1}}));
    std::vector<std::uint16_t> order;
    for (const auto& row : sheet_rows()) order.push_back(row.sheet);
    EXPECT_EQ(order, (std::vector<std::uint16_t>{0x513, 0x4fa, 0x4fb, 0x544, 0x54d, 0x53f, 0x50b}));
}

TEST(SheetDescriptors, ADescriptorOfAnotherSheetFails) {
    SynthExe exe;
    // The sheet number stored in a cell is checked against the row's sheet. The message gives the
    // table's address and the cell's index, 3.
    table_at(exe, 0x47c584).cells[3].sheet = 0x4fb;
    const auto d = read(exe);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().short_form(), "descriptor 0x47c584+3 names tbl 0x4fb, expected sheet 0x4fa");
}

TEST(SheetDescriptors, DreamcastSheetsTakeThePlaceOfPcSheets) {
    SynthExe exe;
    exe.dreamcast_marker = true;
    dreamcast_table(exe, 0x48bbb0, 0x564, 29);  // the 29th is beyond its limit and never read
    // A foreign sheet number in cell 28 would matter if it were read, so the successful read
    // proves the limit of 28 cells.
    table_at(exe, 0x48bbb0).cells[28].sheet = 0x1234;
    dreamcast_table(exe, 0x47c538, 0x55f, 5);
    dreamcast_table(exe, 0x47c778, 0x560, 5);
    // The two addresses are 6 bytes apart, the size of one cell. Their cells are joined into the
    // two entries of 0x561.
    dreamcast_table(exe, 0x486184, 0x561, 1);
    dreamcast_table(exe, 0x48618a, 0x561, 1);
    // Neither its own sheet nor a Dreamcast one: the row is skipped.
    dreamcast_table(exe, 0x48c584, 0x777, 1);
    const auto d = read(exe);
    ASSERT_TRUE(d) << d.error().short_form();
    EXPECT_TRUE(d->dreamcast);
    std::vector<std::pair<std::uint16_t, std::size_t>> sizes;
    for (const auto& [sheet, rects] : d->rects) sizes.emplace_back(sheet, rects.size());
    const std::vector<std::pair<std::uint16_t, std::size_t>> expected = {
        {0x4fa, 37}, {0x4fb, 37}, {0x55f, 4}, {0x560, 5}, {0x561, 2}, {0x564, 28}};
    // 0x55f was given five cells and keeps four, its own limit. Sheets 0x4fa and 0x4fb stay as on
    // PC, and 0x53f is missing because its row was skipped.
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(d->rects.at(0x564).at(27), (SubRect{27, 9, 1, 1}));

    // A Dreamcast sheet at the address of another PC sheet is not taken.
    SynthExe wrong;
    wrong.dreamcast_marker = true;
    // This address belongs to 0x544, whose Dreamcast counterpart is 0x564. The row yields nothing,
    // yet the read as a whole succeeds.
    dreamcast_table(wrong, 0x48bbb0, 0x55f, 29);
    const auto w = read(wrong);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->rects.contains(0x55f));
    EXPECT_FALSE(w->rects.contains(0x544));
}

TEST(SheetDescriptors, ReadFailuresEndTheRead) {
    // An image whose .rdata holds the first tables and ends before the table of 0x544.
    testkit::Bytes rdata(0x48bbb0 - 0x47c000, 0);
    // Sheets 0x513, 0x4fa and 0x4fb are read before 0x544, so their tables must be valid for the
    // read to get as far as the missing one.
    for (const auto& t : SynthExe().sheet_tables) {
        if (t.va >= 0x48bbb0) continue;
        for (std::size_t i = 0; i < t.cells.size(); ++i) {
            const std::size_t at = t.va - 0x47c000 + 6 * i;
            // Cells are 6 bytes, beginning with the sheet number, low byte first. The rect bytes
            // stay zero, as the check concerns the number alone.
            rdata[at] = static_cast<std::uint8_t>(t.cells[i].sheet);
            rdata[at + 1] = static_cast<std::uint8_t>(t.cells[i].sheet >> 8);
        }
    }
    const testkit::Bytes bytes = testkit::SynthPe().section(".rdata", 0x47c000, rdata).build().bytes;
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image);
    const auto d = read_sheet_descriptors(*image);
    ASSERT_FALSE(d);
    // The expected text is taken from the same lookup, 29 cells of 6 bytes, so the test holds
    // whatever the image's own wording is.
    EXPECT_EQ(d.error().short_form(), to_string(image->table_at_va(0x48bbb0, 29 * 6, "sheet descriptors").error()));
}

TEST(SheetDescriptors, ResolveReadsTheCellWithEdgesAsZero) {
    SheetDescriptors d;
    // Bytes of 128 and above resolve to zero: {3, 200, 128, 127} becomes {3, 0, 0, 127}. The
    // stored rect is unchanged; it happens in `resolve`.
    d.rects[0x544] = {{0, 0, 0, 0}, {3, 200, 128, 127}};
    struct Case {
        EntryTarget target;
        std::expected<TblKey, std::string> key;
    };
    // An index past the end and a sheet that was not read give the same kind of error. Targets
    // that carry their own rect do not need the descriptors.
    const Case cases[] = {
        {{EntryTarget::Sheet{0x544, 1}}, TblKey{0x544, {3, 0, 0, 127}}},
        {{EntryTarget::Sheet{0x544, 0}}, TblKey{0x544, {0, 0, 0, 0}}},
        {{EntryTarget::Sheet{0x544, 2}}, std::unexpected("sheet 0x544 descriptor 2 not read")},
        {{EntryTarget::Sheet{0x4fa, 0}}, std::unexpected("sheet 0x4fa descriptor 0 not read")},
        {{EntryTarget::Tbl{0x206, {1, 2, 3, 4}}}, TblKey{0x206, {1, 2, 3, 4}}},
        {{EntryTarget::Rect{0x600, "x", {0, 27, 0, 3}}}, TblKey{0x600, {0, 27, 0, 3}}},
    };
    for (const Case& c : cases) {
        const auto got = c.target.resolve(d);
        if (c.key) {
            ASSERT_TRUE(got) << got.error().short_form();
            EXPECT_EQ(*got, *c.key);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().short_form(), c.key.error());
        }
    }
}

std::vector<std::pair<std::uint16_t, std::string>> keys_and_texts(const std::vector<ResolvedEntry>& list) {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    // An entry set to false has no parts and shows as "(false)"; otherwise the first part stands
    // for the entry.
    for (const auto& r : list) out.emplace_back(r.tbl, r.entry->parts.empty() ? "(false)" : r.entry->parts[0].text);
    return out;
}

TEST(TblOverrides, DreamcastEntriesOnlyOnDreamcastData) {
    const Catalogue c = parse(kSheetDescriptorsMeta +
                              "[tbl]\n0x49a = \"pc whole\"\n0x49b = \"pc b\"\n"
                              "[sheet.0x544]\n3 = \"pc sheet\"\n"
                              "[dreamcast.tbl]\n0x49a = false\n0x49b = \"dc b\"\n"
                              "[dreamcast.sheet.0x564]\n0 = \"dc first\"\n27 = \"dc last\"\n");
    const auto pc = read(SynthExe());
    ASSERT_TRUE(pc);
    // On PC data the dreamcast sections are ignored. Sheet entries are collected before whole
    // tilemaps, so 0x544 comes ahead of 0x49a.
    const auto on_pc = collect_tbl_overrides(c, *pc);
    ASSERT_TRUE(on_pc) << on_pc.error().short_form();
    EXPECT_EQ(keys_and_texts(*on_pc),
              (std::vector<std::pair<std::uint16_t, std::string>>{{0x544, "pc sheet"}, {0x49a, "pc whole"}, {0x49b, "pc b"}}));

    SynthExe exe;
    exe.dreamcast_marker = true;
    dreamcast_table(exe, 0x48bbb0, 0x564, 29);
    const auto dc = read(exe);
    ASSERT_TRUE(dc);
    const auto on_dc = collect_tbl_overrides(c, *dc);
    ASSERT_TRUE(on_dc) << on_dc.error().short_form();
    // The false entry of 0x49a keeps the art and blocks the PC entry; the PC entry of sheet
    // 0x544 is skipped, its sheet having been replaced by 0x564.
    EXPECT_EQ(keys_and_texts(*on_dc), (std::vector<std::pair<std::uint16_t, std::string>>{
                                          {0x564, "dc first"}, {0x564, "dc last"}, {0x49b, "dc b"}}));
    EXPECT_EQ(on_dc->at(1).rect, (SubRect{27, 9, 1, 1}));

    // A Dreamcast indexed entry of a sheet whose table was not taken.
    const Catalogue orphan = parse(kSheetDescriptorsMeta + "[dreamcast.sheet.0x55f]\n1 = \"x\"\n");
    // An index into a sheet that was not read is an error when the section applies. The same
    // catalogue passes on PC data, where that section is not looked at.
    const auto failed = collect_tbl_overrides(orphan, *dc);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().short_form(), "sheet 0x55f descriptor 1 not read");
    EXPECT_TRUE(collect_tbl_overrides(orphan, *pc));
}

TEST(TblOverrides, OneEntryPerKey) {
    const auto pc = read(SynthExe());
    ASSERT_TRUE(pc);
    // 0x206 is 518 in decimal, so two different spellings in the file lead to one key.
    const Catalogue twice = parse(kSheetDescriptorsMeta + "[tbl]\n0x206 = \"a\"\n518 = \"b\"\n");
    const auto got = resolve_overrides(twice, *pc);
    ASSERT_FALSE(got);
    // '0' sorts before '5': 0x206 is met first and 518 is the second entry of the key.
    EXPECT_EQ(got.error().short_form(),
              "two entries for tbl 0x206 SubRect { col: 0, row: 0, w: 0, h: 0 } "
              "(Tbl { tbl: 518, rect: SubRect { col: 0, row: 0, w: 0, h: 0 } })");

    // The rect makes the keys equal here, though one entry is under tbl and the other under sheet.
    // Sheet entries come first, so the tbl entry is the one reported; 1348 is 0x544.
    const Catalogue named = parse(kSheetDescriptorsMeta + "[tbl.0x544]\ntext = \"a\"\nrect = [0, 1, 2, 1]\n"
                                          "[sheet.0x544.cell]\ntext = \"b\"\nrect = [0, 1, 2, 1]\n");
    const auto clash = resolve_overrides(named, *pc);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().short_form(),
              "two entries for tbl 0x544 SubRect { col: 0, row: 1, w: 2, h: 1 } "
              "(Tbl { tbl: 1348, rect: SubRect { col: 0, row: 1, w: 2, h: 1 } })");

    const Catalogue fine = parse(kSheetDescriptorsMeta + "[tbl]\n0x206 = \"a\"\n[sheet.0x4fa]\n14 = \"b\"\n");
    const auto ok = resolve_overrides(fine, *pc);
    ASSERT_TRUE(ok) << ok.error().short_form();
    EXPECT_EQ(ok->language, "en");
    ASSERT_EQ(ok->parts.size(), 2u);
    // An entry for a whole tilemap has the all-zero rect in its key, while index 14 of sheet 0x4fa
    // resolves to the rect {6, 2, 4, 1}.
    EXPECT_EQ(ok->parts.at(TblKey{0x206, {}}).at(0).text, "a");
    EXPECT_EQ(ok->parts.at(TblKey{0x4fa, {6, 2, 4, 1}}).at(0).text, "b");
}

TEST(TblOverrides, ThroughTheCache) {
    const auto pc = read(SynthExe());
    ASSERT_TRUE(pc);
    const auto en = resolve_overrides("en", std::nullopt, *pc);
    ASSERT_TRUE(en) << en.error().short_form();
    EXPECT_EQ(en->language, "en");
    // An unknown language is an error; it does not fall back to English.
    const auto de = resolve_overrides("de", std::nullopt, *pc);
    ASSERT_FALSE(de);
    EXPECT_EQ(de.error().short_form(), "no catalogue for language \"de\"");
}

TEST(SpriteTexts, WholeTilemapsWithOnePart) {
    const Catalogue c = parse(kSheetDescriptorsMeta +
                              "[tbl]\n1 = \"one\"\n2 = \"pc two\"\n3 = \"pc three\"\n"
                              "[tbl.4]\ntext = \"rect\"\nrect = [0, 0, 1, 1]\n"
                              "[tbl.5]\nparts = [{text = \"a\", region = [0, 0, 1, 1]}, {text = \"b\", region = [0, 1, 1, 1]}]\n"
                              "[dreamcast.tbl]\n2 = \"dc two\"\n3 = false\n6 = \"dc six\"\n");
    using Map = std::map<std::uint16_t, std::string>;
    // Tilemap 4 is left out because it has a rect, and 5 because it has two parts.
    EXPECT_EQ(c.sprite_texts(false), (Map{{1, "one"}, {2, "pc two"}, {3, "pc three"}}));
    // The Dreamcast entries are laid over the PC ones: 1 is kept, 2 is replaced, false removes 3,
    // and 6 is added.
    EXPECT_EQ(c.sprite_texts(true), (Map{{1, "one"}, {2, "dc two"}, {6, "dc six"}}));
}

}  // namespace
}  // namespace vantrel::locale
