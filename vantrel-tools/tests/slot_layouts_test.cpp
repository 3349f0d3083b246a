/*
 * Tests how slot layout tables are found in executables by the shape of their bytes, how PC rows
 * are paired with Dreamcast rows, and how a PC table is rebuilt from a Dreamcast one. Helpers
 * write rows as bytes, four groups a row for the PC and one for the Dreamcast, and put them in a
 * section of a synthetic executable. Parsed images then go to the table finders or to the matcher,
 * which prints and returns its choice. The last test carries that result through the map text and
 * the mapped executable back to slots.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dreamcast/slot_layouts.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Section addresses for the synthetic images. The finders report absolute addresses, so the
// expected values are counted from these.
constexpr std::uint32_t kSlotLayoutsPcRdata = 0x44E000;
constexpr std::uint32_t kDcRdata = 0x90000;

LayoutGroup g(std::int16_t x, std::int16_t y, std::int16_t layer, std::int16_t palette, std::int16_t slot) {
    return {x, y, layer, palette, slot};
}

// Five 16-bit values make a group of 10 bytes. The offsets and addresses expected below depend on
// that size and on this order of fields.
void put(ByteWriter& w, const LayoutGroup& r) { w.i16(r.x).i16(r.y).i16(r.layer).i16(r.palette).i16(r.slot); }

// Dreamcast rows: one group each. The end record is all -1, so it is no valid row itself.
ByteWriter& dc_rows(ByteWriter& w, const std::vector<LayoutGroup>& rows, bool end = true) {
    for (const LayoutGroup& r : rows) put(w, r);
    if (end) w.bytes(testkit::repeat(0xFF, 10));
    // The writer is returned so that calls can be nested, which puts one table directly after
    // another.
    return w;
}

// PC rows: the used group second, the other three at other places (only x and y differ).
ByteWriter& pc_rows(ByteWriter& w, const std::vector<LayoutGroup>& rows, bool end = true) {
    for (const LayoutGroup& r : rows) {
        // Halving keeps the coordinates in the valid range, so these groups pass as part of a
        // proper row, while a finder that took the wrong group would return other x and y values.
        const LayoutGroup other = g(static_cast<std::int16_t>(r.x / 2), static_cast<std::int16_t>(r.y / 2),
                                    r.layer, r.palette, r.slot);
        put(w, other);
        put(w, r);
        put(w, other);
        put(w, other);
    }
    // A PC end record is as long as a PC row: four groups of 10 bytes.
    if (end) w.bytes(testkit::repeat(0xFF, 40));
    return w;
}

// A PC image keeps the machine and image base that SynthPe starts with; only a Dreamcast image
// sets its own.
Bytes image_with(const char* name, std::uint32_t va, Bytes data, bool dreamcast) {
    testkit::SynthPe pe;
    if (dreamcast) pe.machine(0x1A6).image_base(0x10000);
    pe.section(name, va, std::move(data));
    return pe.bytes();
}

// The file must parse, since the image is dereferenced even after a failed EXPECT. The tables are
// returned by value and do not depend on the image.
std::vector<FoundLayoutTable> found(const Bytes& file, bool pc) {
    auto image = PeImage::parse(file);
    EXPECT_TRUE(image) << image.error().message();
    return pc ? find_pc_layout_tables(*image) : find_dc_layout_tables(*image);
}

// C and D together hold the smallest and largest accepted value of each field: x from -64 to 1099,
// y from -64 to 799, layer 0 to 3, palette 0 to 127 and slot 0 to 206.
const LayoutGroup A = g(10, 20, 0, 1, 5), B = g(30, 40, 1, 2, 6), C = g(-64, 799, 3, 127, 206),
                  D = g(1099, -64, 2, 0, 0);

// A table is a run of at least two valid rows followed by an end marker. The search moves in steps
// of two bytes, so a table need not start on a multiple of its row size.
TEST(SlotLayouts, TablesFoundByShape) {
    struct Case {
        const char* name;
        Bytes data;
        bool pc;
        std::vector<FoundLayoutTable> tables;  // addresses relative to the section
    };
    ByteWriter w;
    // In the restart case A and B fill bytes 0 to 19 and the marker starts at 20, so the search
    // goes on at 30 and misses C at 22. Read from 30, the values 206, 5, 100 would make the layer
    // 100, which is invalid, so the next table begins at 32.
    const Case cases[] = {
        {"two rows and FF FF", dc_rows(w = {}, {A, B}).take(), false, {{0, {A, B}}}},
        {"the bounds of every value", dc_rows(w = {}, {C, D}).take(), false, {{0, {C, D}}}},
        {"valid rows followed by other bytes", dc_rows(w = {}, {A, B, C}, false).u16(0xFFFE).take(), false, {}},
        {"one row and FF FF", dc_rows(w = {}, {A}).take(), false, {}},
        {"a value out of range ends the run", dc_rows(w = {}, {A, g(1100, 0, 0, 0, 0), B}).take(), false, {}},
        {"a start two bytes in", dc_rows(w = ByteWriter().i16(0x7FFF), {A, B, C}).take(), false,
         {{2, {A, B, C}}}},
        {"two tables back to back", dc_rows(dc_rows(w = {}, {A, B}), {C, D}).take(), false,
         {{0, {A, B}}, {30, {C, D}}}},
        // The search goes on past the whole terminator record: a table that starts in it
        // is found only from its second row.
        {"restart after the terminator record",
         dc_rows(dc_rows(w = {}, {A, B}, false).i16(-1), {C, g(5, 100, 0, 0, 0), D}).take(), false,
         {{0, {A, B}}, {32, {g(5, 100, 0, 0, 0), D}}}},
        {"PC rows", pc_rows(w = {}, {A, B, C}).take(), true, {{0, {A, B, C}}}},
        {"PC rows with a start two bytes in", pc_rows(w = ByteWriter().i16(0x7FFF), {A, B}).take(), true,
         {{2, {A, B}}}},
        {"PC rows whose groups disagree in slot",
         [&] {
             ByteWriter b;
             pc_rows(b, {A, B, C});
             // 205 is a valid slot in itself, so only its disagreement with the other groups
             // spoils the record. A and B are then not followed by an end record, and no table is
             // left.
             b.put_u16(80 + 30 + 8, static_cast<std::uint16_t>(C.slot - 1));  // the third record's last group
             return b.take();
         }(),
         true, {}},
        {"a PC record with an invalid group besides the used one",
         [&] {
             ByteWriter b;
             pc_rows(b, {A, B});
             b.put_u16(40, 2000);  // the second record's first group: x 2000
             return b.take();
         }(),
         true, {}},
        {"Dreamcast rows are no PC rows", dc_rows(w = {}, {A, B, C, D, A, B, C, D}).take(), true, {}},
    };
    for (const auto& c : cases) {
        std::vector<FoundLayoutTable> want = c.tables;
        // Both kinds of image are built at the same section address, so one sum serves the
        // Dreamcast cases as well.
        for (auto& t : want) t.address += kSlotLayoutsPcRdata;
        EXPECT_EQ(found(image_with(".rdata", kSlotLayoutsPcRdata, c.data, !c.pc), c.pc), want) << c.name;
    }
}

TEST(SlotLayouts, SectionsSearched) {
    // Only .data and .rdata, in table order; a section without its bytes is passed over.
    const Bytes table = [] { ByteWriter w; return dc_rows(w, {A, B}).take(); }();
    testkit::SynthPe pe;
    pe.machine(0x1A6).image_base(0x10000);
    // A complete table that must not be reported, because it lies in a section that is not
    // searched.
    pe.section(".text", 0x11000, table);
    testkit::SynthSection missing;
    missing.name = ".data";
    missing.va = 0x20000;
    missing.raw_size = 0x200;
    missing.raw_offset = 0x100000;  // past the end of the file
    pe.section(missing);
    pe.section(".rdata", 0x30000, table);
    // Nine bytes cannot hold even one record, so the search must end at once without reading past
    // the section.
    pe.section(".data", 0x40000, Bytes(table.begin(), table.begin() + 9));  // shorter than a record
    pe.section(".data", 0x50000, table);
    const std::vector<FoundLayoutTable> want = {{0x30000, {A, B}}, {0x50000, {A, B}}};
    EXPECT_EQ(found(pe.bytes(), false), want);
}

// Rows pair up by layer, palette and slot, in rising order on both sides, and the number of pairs
// is made as large as possible. at_place counts the pairs whose x is equal as well.
TEST(SlotLayouts, RowMatching) {
    struct Case {
        const char* name;
        std::vector<LayoutGroup> pc, dc;
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        std::size_t at_place;
    };
    const LayoutGroup A2 = g(11, 99, A.layer, A.palette, A.slot);  // A elsewhere on the screen
    // In the tie, A and B stand in opposite order and only one can pair: PC row 0 is given up and
    // B pairs as {1, 0}. In the last long case, D occurs twice on the Dreamcast side and the
    // earlier one is taken.
    const Case cases[] = {
        {"nothing in common", {A, B}, {C, D}, {}, 0},
        {"rows differing in x and y pair up; only x counts for the place",
         {A, B}, {A2, g(30, 0, B.layer, B.palette, B.slot)}, {{0, 0}, {1, 1}}, 1},
        {"on a tie the PC row is left out", {A, B}, {B, A}, {{1, 0}}, 1},
        {"the longest common subsequence", {A, B, C, D}, {A, D, C, D, B}, {{0, 0}, {2, 2}, {3, 3}}, 3},
        {"rows dropped and added", {A, B, C, D, A}, {C, A, B, D, D, A}, {{0, 1}, {1, 2}, {3, 3}, {4, 5}}, 4},
        {"an empty side", {}, {A}, {}, 0},
    };
    for (const auto& c : cases) {
        const LayoutRowMatch m = match_layout_rows(c.pc, c.dc);
        EXPECT_EQ(m.pairs, c.pairs) << c.name;
        EXPECT_EQ(m.at_place, c.at_place) << c.name;
    }
}

// Ten PC rows of slots 0-9 at x = 10 * slot.
std::vector<LayoutGroup> ten_rows() {
    // Each row has a slot of its own, so it can pair with no row but its own copy.
    std::vector<LayoutGroup> rows;
    for (std::int16_t i = 0; i < 10; ++i) rows.push_back(g(static_cast<std::int16_t>(10 * i), 5, 1, 2, i));
    return rows;
}

// The first n of the ten rows, moved on screen unless `in_place`.
std::vector<LayoutGroup> shared(std::size_t n, bool in_place) {
    std::vector<LayoutGroup> rows = ten_rows();
    rows.resize(n);
    // Moving x by 1 leaves the fields used for pairing alone: the rows still match, but none
    // counts as being at the PC's place.
    if (!in_place)
        for (auto& r : rows) r.x = static_cast<std::int16_t>(r.x + 1);
    return rows;
}

struct Matched {
    SlotLayoutMatches result;
    std::string printed;
};

// Puts one PC table and any number of Dreamcast tables into two images and returns both the
// matches and the printed lines. The Dreamcast tables follow each other without a gap, so their
// addresses come from the lengths of those before.
Matched match(const std::vector<LayoutGroup>& pc_table, const std::vector<std::vector<LayoutGroup>>& dc_tables) {
    ByteWriter pc, dc;
    pc_rows(pc, pc_table);
    for (const auto& t : dc_tables) dc_rows(dc, t);
    // Gives the section some bytes when there are no tables. Zeros can be read as a row, but
    // without an end marker they make no table.
    if (dc_tables.empty()) dc.zeros(16);
    const Bytes pc_file = image_with(".rdata", kSlotLayoutsPcRdata, pc.take(), false);
    const Bytes dc_file = image_with(".data", kDcRdata, dc.take(), true);
    std::ostringstream out;
    Matched m;
    m.result = match_slot_layouts(*PeImage::parse(pc_file), *PeImage::parse(dc_file), out);
    m.printed = out.str();
    return m;
}

TEST(SlotLayouts, TableMatching) {
    using dreamcast::DcRow;
    using dreamcast::LayoutRow;
    using dreamcast::Placeholder;
    // The layout expected when the first `dc_rows` rows are matched: those refer to Dreamcast rows
    // by index, and the rest become placeholders with the slot of the PC row. Index and slot are
    // the same number here because ten_rows() numbers its slots from 0.
    auto rows_of = [](std::size_t dc_rows) {
        std::vector<LayoutRow> rows;
        for (std::uint16_t i = 0; i < 10; ++i) {
            if (i < dc_rows) rows.push_back(DcRow{i});
            else rows.push_back(Placeholder{static_cast<std::int16_t>(i)});
        }
        return rows;
    };
    // Six of ten rows are enough for a match and five are not; then only a note with the best
    // count remains. The second table's address follows from the first one's length: 6 rows and
    // the end record take 70 bytes, so it is at 0x90046, and after 7 rows it is at 0x90050.
    struct Case {
        const char* name;
        std::vector<std::vector<LayoutGroup>> dc;
        std::string printed;
        std::vector<dreamcast::MapLayout> layouts;
        std::vector<std::string> notes;
    };
    // Dreamcast tables are 10-byte records, each followed by its 10-byte end record.
    const Case cases[] = {
        {"six of ten rows", {shared(6, true)},
         "  layout 0x44e000 (10 rows) \u2190 0x90000: 6 rows matched, 6 at the PC's place\n",
         {{0x44e000, 0x90000, rows_of(6)}}, {}},
        {"five of ten rows", {shared(5, true)}, "", {}, {"layout 0x44e000 (10 rows): best match 5 rows"}},
        {"no Dreamcast table", {}, "", {}, {"layout 0x44e000 (10 rows): best match 0 rows"}},
        {"more pairs win over more at the place", {shared(6, true), shared(7, false)},
         "  layout 0x44e000 (10 rows) \u2190 0x90046: 7 rows matched, 0 at the PC's place\n",
         {{0x44e000, 0x90046, rows_of(7)}}, {}},
        {"among equal pairs more at the place wins", {shared(7, true), shared(7, false)},
         "  layout 0x44e000 (10 rows) \u2190 0x90000: 7 rows matched, 7 at the PC's place\n",
         {{0x44e000, 0x90000, rows_of(7)}}, {}},
        {"a full tie goes to the later table", {shared(7, false), shared(7, false), shared(2, true)},
         "  layout 0x44e000 (10 rows) \u2190 0x90050: 7 rows matched, 0 at the PC's place\n",
         {{0x44e000, 0x90050, rows_of(7)}}, {}},
    };
    for (const auto& c : cases) {
        const Matched m = match(ten_rows(), c.dc);
        EXPECT_EQ(m.printed, c.printed) << c.name;
        EXPECT_EQ(m.result.layouts, c.layouts) << c.name;
        EXPECT_EQ(m.result.notes, c.notes) << c.name;
    }
}

// From the found tables to the rebuilt PC table: the layout line written into a map, parsed,
// applied to the Dreamcast executable, and the slot layout read from the mapped image.
TEST(SlotLayouts, LayoutLineRebuildsThePcTable) {
    constexpr std::uint32_t kPcTable = 0x464C90;
    constexpr std::uint32_t kDcTable = kDcRdata + 0x100;
    // These three rows have slots that no Dreamcast row has, so they must come out as
    // placeholders.
    std::vector<LayoutGroup> pc_table = {g(5, 5, 1, 2, 131), g(6, 6, 1, 2, 132), g(7, 7, 1, 2, 133)};
    std::vector<LayoutGroup> dc_table;
    // For even i the x values agree, which gives the 4 rows at the PC's place. y differs in all
    // seven rows, 50 against 60, and does not count.
    for (std::int16_t i = 0; i < 7; ++i) {
        pc_table.push_back(g(static_cast<std::int16_t>(100 + 10 * i), 50, 0, 5, static_cast<std::int16_t>(10 + i)));
        // Every second row moved on the Dreamcast's screen.
        dc_table.push_back(g(static_cast<std::int16_t>(100 + 10 * i + i % 2), 60, 0, 5, static_cast<std::int16_t>(10 + i)));
    }
    // The Dreamcast adds a row of its own after its second.
    dc_table.insert(dc_table.begin() + 2, g(1, 1, 0, 5, 99));

    // Zero records are valid rows: the tables lie among bytes that are none.
    ByteWriter pc_data, dc_data;
    pc_data.bytes(testkit::repeat(0xFF, kPcTable - kSlotLayoutsPcRdata));
    pc_rows(pc_data, pc_table);
    dc_data.bytes(testkit::repeat(0xFF, kDcTable - kDcRdata));
    dc_rows(dc_data, dc_table);
    const Bytes pc_file = image_with(".rdata", kSlotLayoutsPcRdata, pc_data.take(), false);
    const Bytes dc_file = image_with(".rdata", kDcRdata, dc_data.take(), true);

    std::ostringstream out;
    const SlotLayoutMatches m = match_slot_layouts(*PeImage::parse(pc_file), *PeImage::parse(dc_file), out);
    EXPECT_EQ(out.str(), "  layout 0x464c90 (10 rows) \u2190 0x90100: 7 rows matched, 4 at the PC's place\n");
    EXPECT_TRUE(m.notes.empty());

    dreamcast::DreamcastMap map;
    // The section has to reach over the table: 0x464C90 - 0x44E000 is 0x16C90, well inside
    // 0x36000.
    map.sections = {{".rdata", kSlotLayoutsPcRdata, 0x36000}};
    map.layouts = m.layouts;
    const std::string text = map.write("slot layouts only");
    // After the two addresses there is one entry for each PC row: x and a slot for a placeholder,
    // or else the index of a Dreamcast row. Index 2 is absent because that row was added on the
    // Dreamcast only.
    EXPECT_NE(text.find("\nlayout 0x464c90 0x90100 x131,x132,x133,0,1,3,4,5,6,7\n"), std::string::npos) << text;
    auto parsed = dreamcast::DreamcastMap::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    auto mapped = dreamcast::map_dreamcast_exe(dc_file, *parsed);
    ASSERT_TRUE(mapped) << mapped.error().message();
    auto image = PeImage::parse(mapped->exe);
    ASSERT_TRUE(image);
    auto bytes = image->bytes_at_va(kPcTable, hud_va::slots_len);
    ASSERT_TRUE(bytes) << bytes.error().message();
    auto slots = read_hud_slots(*bytes);
    ASSERT_TRUE(slots) << slots.error().message();

    // A slot holds 20 values, four groups of five. The rebuilt table repeats one group four times,
    // since the Dreamcast has only one for each row.
    auto four = [](std::array<std::int16_t, 5> group) {
        HudSlot s;
        for (std::size_t k = 0; k < 20; ++k) s.values[k] = group[k % 5];
        return s;
    };
    std::vector<HudSlot> want;
    // A placeholder keeps the PC's slot but not its layer or palette, and is placed at -4096, far
    // below the smallest valid coordinate of -64.
    for (std::int16_t slot : {131, 132, 133}) want.push_back(four({-4096, -4096, 0, 0, slot}));
    // The matched rows carry the Dreamcast's own values, such as y 60 where the PC has 50, because
    // they are copied from its executable.
    for (std::size_t s : {0, 1, 3, 4, 5, 6, 7}) {
        const LayoutGroup& d = dc_table[s];
        want.push_back(four({d.x, d.y, d.layer, d.palette, d.slot}));
    }
    EXPECT_EQ(*slots, want);
}

}  // namespace
}  // namespace vantrel::tools
