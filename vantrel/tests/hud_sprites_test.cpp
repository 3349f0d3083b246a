// The HUD's tables by meaning, the slot records and anchors, the palettes and the replay mark.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hud_fixture.hpp"
#include "sprite_art.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/hud/hud_sprites.hpp"

namespace vantrel::hud {
namespace {

using testkit::SynthExe;
using testkit::SynthHudPlayTables;
using testkit::SynthHudTables;

// Keeps the low 16 bits, the half of a table word that the loader keeps. A negative coordinate
// cast to unsigned first compares the same way: -1 becomes 0xFFFF on both sides.
std::uint16_t lo(std::uint32_t w) { return static_cast<std::uint16_t>(w); }

// Widens a row to 32 bits so that tables of different element types fit one Case. The braces
// choose the iterator range here, because the iterators do not convert to a 32-bit value.
template <std::size_t N>
std::vector<std::uint32_t> words(const std::array<std::uint16_t, N>& a) { return {a.begin(), a.end()}; }
template <std::size_t N>
std::vector<std::uint32_t> words(const std::array<std::uint32_t, N>& a) { return {a.begin(), a.end()}; }

// Each field of the HUD by its meaning against the words the builder put at its source
// address; the sample gives every address its own values, so a swapped pair shows.
TEST(HudSprites, EveryFieldByMeaningComesFromItsSourceAddress) {
    // The image is built once and shared. A failed build leaves a null pointer and its message, so
    // the check below must come before any use.
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    // The builder's tables are the expected side, and the loaded sprites are the side under test.
    // Nothing expected is read back through the loader.
    const SynthHudTables& t = img->exe.hud;
    const HudSprites& s = img->hud.sprites;
    // Some meanings belong to the cab tables and are not fields of HudSprites, so the tables are
    // loaded once more and turned into CabMeanings.
    const auto cab = CabHudTables::load(img->pe);
    ASSERT_TRUE(cab);
    const CabMeanings m = cab_meanings(*cab);
    // Takes the low halves of the first n words. The count matters for clock_tens, which is the
    // first six words of a row of ten.
    const auto u16s = [](auto first, std::size_t n) {
        std::vector<std::uint32_t> out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(lo(first[i]));
        return out;
    };
    struct Case {
        const char* field;
        std::vector<std::uint32_t> got, want;
    };
    // Records and pairs are flattened into plain word lists in a fixed field order. Both sides of
    // a case have to use the same order, or equal tables would compare as different.
    std::vector<std::uint32_t> caption_words, banner_words, landmarks, lit, base, extra, signs, plates, offsets;
    for (std::size_t k = 0; k < 7; ++k) {
        caption_words.push_back(m.caption_words[k]);
        banner_words.push_back(m.banner_words[k]);
    }
    for (const auto& l : m.landmarks) landmarks.insert(landmarks.end(), {l.sprite, l.width});
    std::vector<std::uint32_t> want_landmarks;
    for (const auto& p : t.pairs_30) want_landmarks.insert(want_landmarks.end(), {lo(p[0]), lo(p[1])});
    std::vector<std::uint32_t> want_signs;
    // The 23 sign records have three fields each: value, sprite and code, in the order of the
    // builder's columns 0, 1 and 2.
    for (std::size_t i = 0; i < 23; ++i) {
        signs.insert(signs.end(), {s.sign_records[i].value, s.sign_records[i].sprite, s.sign_records[i].code});
        want_signs.insert(want_signs.end(), {lo(t.labels[i][0]), lo(t.labels[i][1]), lo(t.labels[i][2])});
    }
    for (std::int16_t p : s.plate_sprites) plates.push_back(lo(static_cast<std::uint32_t>(p)));
    std::vector<std::uint32_t> want_offsets(t.stack_words.begin(), t.stack_words.end());
    for (const auto& r : m.mark_offsets) offsets.insert(offsets.end(), r.begin(), r.end());
    // The columns are out of order in the source: the caption name is in column 0, the width in
    // column 1 and the banner name in column 2. The expected list therefore reads 0, 2, 1.
    std::vector<std::uint32_t> stations, want_stations;
    for (std::size_t k = 0; k < kHudStations; ++k) {
        stations.insert(stations.end(), {s.stations[k].caption_name, s.stations[k].banner_name, s.stations[k].name_width});
        want_stations.insert(want_stations.end(), {lo(t.station_sprites[k][0]), lo(t.station_sprites[k][2]),
                                                   lo(t.station_sprites[k][1])});
    }
    std::vector<std::uint32_t> strips, want_strips;
    for (std::size_t r = 0; r < 20; ++r)
        for (std::size_t k = 0; k < 32; ++k) {
            strips.push_back(m.strip_records[r][k]);
            want_strips.push_back(lo(t.rows_20[r][k]));
        }
    // A Point is signed while the table words are not, so both coordinates pass through lo before
    // they are compared.
    const auto pt = [](Point p) { return std::vector<std::uint32_t>{lo(static_cast<std::uint32_t>(p.x)), lo(static_cast<std::uint32_t>(p.y))}; };
    const auto pair6 = [&](std::size_t i) { return std::vector<std::uint32_t>{lo(t.pairs_6[i][0]), lo(t.pairs_6[i][1])}; };
    // A slot record is made from values 5 to 9 of the builder's row: slot, x, y, layer and
    // palette. The last two are narrowed to 8 bits on the expected side, to match the fields that
    // hold them.
    std::vector<std::uint32_t> slots, want_slots;
    for (const SlotRecord& r : s.slot_records) slots.insert(slots.end(), {r.slot, lo(static_cast<std::uint32_t>(r.x)), lo(static_cast<std::uint32_t>(r.y)), r.layer, r.palette});
    for (const auto& r : t.slots)
        want_slots.insert(want_slots.end(), {lo(static_cast<std::uint32_t>(r[5])), lo(static_cast<std::uint32_t>(r[6])),
                                             lo(static_cast<std::uint32_t>(r[7])), static_cast<std::uint8_t>(r[8]),
                                             static_cast<std::uint8_t>(r[9])});
    // The plate slots use the same five columns, 5 to 9, of the lead records, in the order the
    // builder lists them.
    std::vector<std::uint32_t> plate_slots, want_plate_slots;
    for (const PlateSlot& p : s.plate_slots)
        plate_slots.insert(plate_slots.end(), {p.slot, lo(static_cast<std::uint32_t>(p.x)), lo(static_cast<std::uint32_t>(p.y)), p.layer, p.palette});
    for (const auto& r : t.lead_records)
        for (std::size_t k = 5; k < 10; ++k) want_plate_slots.push_back(lo(static_cast<std::uint32_t>(r[k])));

    // Each row names the field and its source, so a failure says which table was read wrongly. One
    // source may serve several meanings: pairs_6[5] is the anchor, the caption base and the strip
    // origin, and the last word of row_7a is also the caption station.
    const std::vector<Case> cases = {
        {"slot_records = slot layout values 5-9", slots, want_slots},
        {"stations = station pairs and singles", stations, want_stations},
        {"time_digits = rows_10 at 0x4653D4", words(s.time_digits), u16s(t.rows_10[0].begin(), 10)},
        {"clock_digits = rows_10 at 0x465370", words(s.clock_digits), u16s(t.rows_10[1].begin(), 10)},
        {"clock_tens = first six of rows_10 at 0x4653A8", words(s.clock_tens), u16s(t.rows_10[2].begin(), 6)},
        {"panel_digits = rows_10 at 0x465540", words(s.panel_digits), u16s(t.rows_10[3].begin(), 10)},
        {"brake_sprites = row_11u", words(s.brake_sprites), u16s(t.row_11u.begin(), 11)},
        {"power_sprites = row_6", words(s.power_sprites), u16s(t.row_6.begin(), 6)},
        {"segment_masks", {s.segment_masks.begin(), s.segment_masks.end()}, u16s(t.segment_masks.begin(), 10)},
        {"sign_records = labels", signs, want_signs},
        {"plate_sprites = station_values", plates, u16s(img->exe.hud.cab_tables().station_values.begin(), kHudStations)},
        {"limit_margins = row_11", words(s.limit_margins), u16s(t.row_11.begin(), 11)},
        {"plate_slots = groups a, b, c", plate_slots, want_plate_slots},
        {"label_sprite = labels[stage].a", {s.label_sprite}, {lo(t.labels[0][0])}},
        {"needle_pos = pairs_6[2]", pt(s.needle_pos), pair6(2)},
        {"counter_pos = pairs_6[3]", pt(s.counter_pos), pair6(3)},
        {"lamp_pos = pairs_6[4]", pt(s.lamp_pos), pair6(4)},
        {"caption_pos = pairs_6[0]", pt(m.caption_pos), pair6(0)},
        {"anchor2 = pairs_6[1]", pt(m.anchor2), pair6(1)},
        {"anchor = pairs_6[5]", pt(m.anchor), pair6(5)},
        {"caption base = pairs_6[5]", pt(m.caption_base), pair6(5)},
        {"strip origin = pairs_6[5]", pt(m.strip_origin), pair6(5)},
        {"caption_words = row_7a", caption_words, u16s(t.row_7a.begin(), 7)},
        {"caption_station = last_7a", {m.caption_station}, {lo(t.row_7a[6])}},
        {"banner_words = row_7b", banner_words, u16s(t.row_7b.begin(), 7)},
        {"banner_station = last_7b", {m.banner_station}, {lo(t.row_7b[6])}},
        {"landmarks = pairs_30", landmarks, want_landmarks},
        {"stage speed modes = words_20", {m.stage_speed_modes.begin(), m.stage_speed_modes.end()}, words(t.words_20)},
        {"strip records = rows_20", strips, want_strips},
        {"mark offsets = stack_words", offsets, want_offsets},
        {"late record = row_32", words(m.late_record), u16s(t.row_32.begin(), 32)},
        {"base colours = block_a", words(m.base_colours), words(t.block_a)},
        {"lit colours = block_b", words(m.lit_colours), words(t.block_b)},
        {"extra colours = block_c", words(m.extra_colours), words(t.block_c)},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.field;
}

// Compares the coupling tables with the builder's sample, then loads stage 7 to see that its
// signal pair and the control kind reach the Hud.
TEST(HudSprites, CouplingTablesAndSignalSetsKeepTheLowHalves) {
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    const SynthHudPlayTables p = SynthHudPlayTables::sample();
    const CouplingTables& c = img->hud.coupling.tables;
    for (std::size_t i = 0; i < 16; ++i) {
        // The low half is read as signed, so a table word ending in 0xFFF0 is the coordinate -16.
        EXPECT_EQ(c.positions[i], (Point{static_cast<std::int16_t>(lo(p.coupling_positions[i][0])),
                                         static_cast<std::int16_t>(lo(p.coupling_positions[i][1]))}))
            << i;
    }
    for (std::size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(c.speed_digits[k], lo(p.speed_digits[k]));
        EXPECT_EQ(c.distance_digits[k], lo(p.distance_digits[k]));
        // The coupling timer shares its digits with the stage HUD's time display, both taken from
        // rows_10[0].
        EXPECT_EQ(c.timer_digits[k], lo(img->exe.hud.rows_10[0][k]));
    }
    // Stage 7 is used rather than 0, so a reader that ignored the stage would return another row.
    const auto sets = read_signal_sets(img->pe, 7);
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, p.signal_sets[7]);
    auto hud7 = Hud::make(img->pe, 7, 1);
    ASSERT_TRUE(hud7);
    EXPECT_EQ(hud7->popups.signal_set, p.signal_sets[7][0]);
    EXPECT_EQ(hud7->popups.signal_set2, p.signal_sets[7][1]);
    // The third argument of make comes back as the control kind.
    EXPECT_EQ(hud7->control_kind(), 1);
}

// Damages one table at a time and requires HudSprites::load and Hud::make to report the same error
// as the table loader that met it first. Callers can then rely on the error whichever level they
// enter at.
TEST(HudSprites, LoaderErrorsPassUnchanged) {
    struct Case {
        const char* name;
        void (*change)(SynthExe&);
    };
    // 0x8000 is 32768, one more than an i16 holds. The slot layout loses its end mark and is set
    // to 44 rows. The bad station id is in list 2 while stage 0 is asked for, so the tables are
    // checked as a whole and not just for the stage in use.
    const Case cases[] = {
        {"a cab value beyond i16", [](SynthExe& e) { e.hud.row_11[3] = 0x8000; }},
        {"a slot layout without its end", [](SynthExe& e) {
             e.hud.slots_end = false;
             e.hud.slots.resize(44, e.hud.slots.front());
         }},
        {"a station id above 92", [](SynthExe& e) { e.hud.stage_stations[2] = {93}; }},
    };
    for (const Case& c : cases) {
        // A new copy for each row keeps the damage of one case out of the next.
        SynthExe exe = testkit::synthetic_game().exe;
        c.change(exe);
        const auto built = exe.build();
        const auto pe = PeImage::parse(built.bytes());
        ASSERT_TRUE(pe) << c.name;
        const auto cab = CabHudTables::load(*pe);
        const auto tables = HudTables::load(*pe);
        // The cab tables come first: when they fail, their error is the expected one, and only
        // otherwise is the HUD tables' error taken.
        const FormatError want = !cab ? cab.error() : tables.error();
        ASSERT_TRUE(!cab || !tables) << c.name;
        const auto sprites = HudSprites::load(*pe, 0);
        ASSERT_FALSE(sprites) << c.name;
        EXPECT_EQ(sprites.error(), want) << c.name;
        const auto hud = Hud::make(*pe, 0, 0);
        ASSERT_FALSE(hud) << c.name;
        // The error of make can hold one of several types. Asking for FormatError shows that it
        // was passed on as it was.
        EXPECT_EQ(std::get<FormatError>(hud.error()), want) << c.name;
    }
    // A stage whose label record lies outside every section fails as the image says.
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    // Label records are 16 bytes long, so this is the index of the record at or just below
    // 0x48F000. The division rounds down, and the next line works the address out again from the
    // index.
    const std::uint64_t far = (0x48F000 - kHudLabelsVa) / 16;
    const auto va = static_cast<std::uint32_t>(kHudLabelsVa + 16 * far);
    const auto sprites = HudSprites::load(img->pe, far);
    ASSERT_FALSE(sprites);
    // The expected error is what the image itself says for a two-byte read at that address.
    EXPECT_EQ(sprites.error(), img->pe.bytes_at_va(va, 2).error());
    // The navigator's own error too: it has no rows for a stage past the twenty.
    const auto hud = Hud::make(img->pe, 25, 0);
    ASSERT_FALSE(hud);
    // get_if gives null for any other kind of error, and the assertion then stops the test before
    // the pointer is used.
    const auto* nav = std::get_if<engine::NavigatorError>(&hud.error());
    ASSERT_TRUE(nav);
    EXPECT_EQ(to_string(hud.error()), engine::to_string(*nav));
    EXPECT_TRUE(std::holds_alternative<engine::NavigatorError::BadStage>(nav->value));
}

// Builds the sprites from tables whose slot records are replaced by hand, to reach the defaults
// that the real layout would hide.
TEST(HudSprites, SignAndSecondsPositionsWithoutTheirRecords) {
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    const auto cab = CabHudTables::load(img->pe);
    auto tables = HudTables::load(img->pe);
    ASSERT_TRUE(cab && tables);
    // Value 5 is the slot number, 6 the x and 7 the y. Slot 30 supplies the sign position, and
    // slot 27 supplies the x of the seconds.
    HudSlot sign{}, secs{};
    sign.values[5] = 30;
    sign.values[6] = 123;
    sign.values[7] = 45;
    secs.values[5] = 27;
    secs.values[6] = 222;
    HudSlot sign2 = sign;
    sign2.values[6] = 999;
    struct Case {
        const char* name;
        std::vector<HudSlot> slots;
        Point sign_pos;
        std::int16_t sec_x;
    };
    // Without a record the sign falls back to 411, 16 and the seconds to 361. With two records for
    // slot 30 the first wins, so 123 is expected and not 999.
    const Case cases[] = {
        {"no records", {}, {411, 16}, 361},
        {"both, the first of two for slot 30", {secs, sign, sign2}, {123, 45}, 222},
    };
    for (const Case& c : cases) {
        tables->slots = c.slots;
        const HudSprites s = HudSprites::from_tables(*cab, *tables, 0);
        EXPECT_EQ(s.sign_pos, c.sign_pos) << c.name;
        EXPECT_EQ(s.sec_x, c.sec_x) << c.name;
    }
}

// The index is checked by itself first, then through a full load of a stage in the second set.
TEST(HudSprites, SecondSetStagesUseTheLaterTableRows) {
    struct Case {
        std::uint64_t stage, index;
    };
    // A stage below 0x1000 is its own row. From 0x1000 on, the low 12 bits plus 20 give the row,
    // so 0x1002 is 22 and 0x1FFF is 4095 + 20.
    for (const Case c : {Case{0, 0}, Case{19, 19}, Case{0x1000, 20}, Case{0x1002, 22}, Case{0x1FFF, 0xFFF + 20}})
        EXPECT_EQ(stage_table_index(c.stage), c.index) << c.stage;
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    // Stage 0x1002's sign is sign record 22, its stations none (past the twenty lists).
    auto h = Hud::make(img->pe, 0x1002, 0);
    ASSERT_TRUE(h) << to_string(h.error());
    const auto& r = h->sprites.sign_records[22];
    // The sign is on from the start and takes both its picture and its code from that record.
    EXPECT_EQ(h->sign, (SignState{1, r.sprite, r.code}));
    EXPECT_TRUE(h->station_rows.empty());
    EXPECT_EQ(h->stage_speed_mode, 0);
}

// Applies a small set of records to an empty layer and checks the slots they name, then checks
// that the others are unchanged. The two rows differ in the optional parts, the plate callback and
// the replay mark.
TEST(ApplySlotRecords, RecordsLabelReplayMarkAndPlates) {
    HudSprites s;
    // Fields are slot, x, y, layer and palette. 206 is the last slot that exists, and 207 and 300
    // must be passed over without writing outside the layer.
    s.slot_records = {{12, 100, 200, 2, 7}, {206, 1, 2, 1, 9}, {207, 5, 5, 0, 1}, {300, 5, 5, 0, 1}};
    s.label_sprite = 0x321;
    // The plate list has its own entries to skip: 0xFFFF and 207 are both past the end.
    s.plate_slots = {PlateSlot{131, 400, 10, 1, 11}, PlateSlot{0xFFFF, 1, 1, 1, 1}, PlateSlot{207, 3, 3, 2, 2}};
    struct Case {
        const char* name;
        bool plates_en;
        bool replay_art;
        sprites::Slot plate;
    };
    // Parking moves the plate slot to 2048, 2048 but leaves its palette 11 and layer 1 as the
    // record gave them.
    const Case cases[] = {
        {"plain", false, false, {400, 10, -1, {}, 11, 1, true}},
        {"English plates park the plate slot", true, true, {2048, 2048, -1, {}, 11, 1, true}},
    };
    for (const Case& c : cases) {
        HudSprites sp = s;
        // The callback does nothing, because here it counts only that one is set.
        if (c.plates_en) sp.plates_en = [](sprites::SpriteLayer&, const PlatesCall&) {};
        if (c.replay_art) sp.replay_mark = ReplayMarkArt{};
        sprites::SpriteLayer layer;
        // A copy from before the call is the measure for the slots that no record names.
        const sprites::SpriteLayer before = layer;
        apply_slot_records(sp, layer);
        EXPECT_EQ(layer.slots[12], (sprites::Slot{100, 200, -1, {}, 7, 2, true})) << c.name;
        EXPECT_EQ(layer.slots[206], (sprites::Slot{1, 2, -1, {}, 9, 1, true})) << c.name;
        EXPECT_EQ(layer.slots[28].tbl, 0x321) << c.name;
        EXPECT_TRUE(layer.slots[28].keep) << c.name;
        EXPECT_EQ(layer.slots[131], c.plate) << c.name;
        if (c.replay_art) EXPECT_EQ(layer.slots[134], (sprites::Slot{2048, 2048, 0x50B, {6, 0, 6, 2}, 0, 3, true}));
        else EXPECT_EQ(layer.slots[134], before.slots[134]);
        // Nothing else was touched (slot 207 and beyond have nowhere to go).
        for (std::size_t i = 0; i < sprites::layer_slots; ++i) {
            if (i != 12 && i != 206 && i != 28 && i != 131 && i != 134) { EXPECT_EQ(layer.slots[i], before.slots[i]) << i; }
        }
    }
}

// Collects the slots with anchor 1 as left and those with anchor 2 as right, and compares both
// lists in full, so a slot added to either side by mistake is seen too.
TEST(SetHudSlotAnchors, LeftRightAndTheBrakeHandleBySide) {
    for (const std::int16_t x : {319, 320}) {
        sprites::SpriteLayer layer;
        // 7 is neither anchor, so a slot the function leaves alone ends up in neither list.
        layer.anchors.fill(7);
        // Slot 31 is the one whose side depends on its position. The limit is 320: at 319 it goes
        // left, at 320 right.
        layer.slots[31].x = x;
        set_hud_slot_anchors(layer);
        std::vector<std::size_t> left, right;
        for (std::size_t i = 0; i < sprites::layer_slots; ++i) {
            if (layer.anchors[i] == 1) left.push_back(i);
            if (layer.anchors[i] == 2) right.push_back(i);
        }
        std::vector<std::size_t> want_left, want_right;
        for (std::size_t i = 10; i <= 23; ++i) want_left.push_back(i);
        // The lists are gathered in rising slot order, so 31 has to be added between 23 and 117 on
        // the left and between 30 and 32 on the right.
        if (x < 320) want_left.push_back(31);
        for (std::size_t i = 117; i <= 120; ++i) want_left.push_back(i);
        for (std::size_t i = 126; i <= 130; ++i) want_left.push_back(i);
        want_right = {30};
        if (x >= 320) want_right.push_back(31);
        for (std::size_t i : {32u, 33u, 34u, 35u, 36u, 90u, 94u, 95u, 96u, 124u, 125u, 131u, 132u, 133u}) want_right.push_back(i);
        EXPECT_EQ(left, want_left) << x;
        EXPECT_EQ(right, want_right) << x;
    }
}

// Checks both which palettes are marked as set and the colours they received, against the reader's
// own result for the same image.
TEST(InstallPalettes, EveryListedPaletteIsSetWithItsColours) {
    auto& f = test::hud_image();
    const test::HudImage* img = f.get();
    ASSERT_TRUE(img) << f.error();
    sprites::SpriteLayer layer;
    ASSERT_TRUE(install_palettes(img->pe, layer));
    const auto want = read_exe_palettes(img->pe);
    ASSERT_TRUE(want);
    std::vector<std::size_t> set;
    for (std::size_t i = 0; i < layer.palettes.size(); ++i)
        if (layer.palettes[i].set) set.push_back(i);
    // The complete list is compared, so a palette set without being listed fails as well. The gaps
    // at 2, 3 and 19 to 23 are expected.
    EXPECT_EQ(set, (std::vector<std::size_t>{1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 24, 25, 26}));
    for (const SlotPalette& p : *want)
        EXPECT_TRUE(std::equal(p.colours.begin(), p.colours.end(), layer.palettes[p.slot].colours.begin())) << int(p.slot);

    // A palette the image does not back fails with the reader's own error.
    const testkit::Bytes bytes = testkit::SynthPe().section(".rdata", 0x463000, testkit::Bytes(0x1000)).bytes();
    // The image itself must parse, so that the failure below comes from the palettes and not from
    // the headers.
    const auto truncated = PeImage::parse(bytes);
    ASSERT_TRUE(truncated);
    sprites::SpriteLayer other;
    const auto r = install_palettes(*truncated, other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), read_exe_palettes(*truncated).error());
}

// The mark is taken from the sheet when the sheet is large enough both ways, and falls back to
// text otherwise.
TEST(SetReplayMarkText, TheLegendSheetCarriesTheMarkFrom192By32) {
    struct Case {
        std::size_t width, height;
        bool art;
    };
    // 192 by 32 is the smallest size that works. The next two rows each fall short in one
    // direction, and a width of 0 stands for a bank with no sheet.
    for (const Case c : {Case{192, 32, true}, Case{176, 32, false}, Case{192, 16, false}, Case{0, 0, false}}) {
        sprites::SpriteBank bank = vantrel::test::empty_bank(0x50C);
        if (c.width != 0) vantrel::test::put_art(bank, kLegendSheet, vantrel::test::Art{c.width, c.height}.box(0, 0, 1, 1, 3));
        HudSprites s;
        // An old text is set beforehand, so both outcomes have to replace something. Without it, a
        // call that did nothing could look like one of them.
        s.replay_mark = std::string("old");
        set_replay_mark_text(s, bank, "REPLAY");
        if (c.art) EXPECT_TRUE(std::holds_alternative<ReplayMarkArt>(s.replay_mark)) << c.width << "x" << c.height;
        else EXPECT_EQ(std::get<std::string>(s.replay_mark), "REPLAY") << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace vantrel::hud
