/*
 * Checks how two table records, CabHudTables and HudTables, are read from an executable image, and
 * which message a refused table gives. Most tests edit a SynthExe, turn it into bytes, parse those
 * with PeImage::parse and run both loaders on the same image. Expected records are built from the
 * same synthetic data that produced the bytes, while failures are compared as text. The slot
 * layout reader is also fed bare byte slices, without an image around them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/stack_tables.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::SynthExe;

// Folds success and failure into one string, so that a case table can state either with the same
// field. The loaded value itself is dropped.
template <class T>
std::string outcome(const std::expected<T, FormatError>& got) {
    return got ? "loaded" : got.error().message();
}

TEST(HudTables, TheSyntheticGameLoadsBothRecords) {
    const testkit::SyntheticGame game = testkit::synthetic_game();
    const Bytes bytes = game.exe_bytes();
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image) << image.error().message();
    auto cab = CabHudTables::load(*image);
    ASSERT_TRUE(cab) << cab.error().message();
    EXPECT_EQ(*cab, game.exe.hud.cab_tables());
    auto hud = HudTables::load(*image);
    ASSERT_TRUE(hud) << hud.error().message();
    EXPECT_EQ(*hud, game.exe.hud.hud_tables());
    // The two slots with one id: the first is found.
    const HudSlot* found = find_hud_slot(hud->slots, game.exe.hud.slots[3][9]);
    ASSERT_NE(found, nullptr);
    // Compares addresses, because a hit on the later slot with the same id could not be told apart
    // by its id.
    EXPECT_EQ(found, &hud->slots[3]);
    EXPECT_EQ(find_hud_slot(hud->slots, 12345), nullptr);
    // Id 0 gets no special treatment: an empty list gives null for it too.
    EXPECT_EQ(find_hud_slot({}, 0), nullptr);
}

TEST(HudTables, ConvertedImageTakesTheFixedCabValues) {
    SynthExe exe;
    exe.dreamcast_marker = true;
    // Whatever lies there is not read.
    exe.hud.station_values.fill(0x7FFFFFFF);
    // Both words lie outside the signed 16-bit range, as does 0x7FFFFFFF above, so reading any of
    // them would make the load fail with a value error.
    exe.hud.pairs_6[0] = {0x80000000, 0x12345678};
    const Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image);
    ASSERT_TRUE(image->is_dreamcast());
    auto cab = CabHudTables::load(*image);
    ASSERT_TRUE(cab) << cab.error().message();
    EXPECT_EQ(*cab, exe.hud.cab_tables(true));
    // These two literals pin the fixed values themselves, so the test does not rest on
    // cab_tables(true) alone.
    EXPECT_EQ(cab->station_values[0], -1);
    EXPECT_EQ(cab->pairs_6[0], (std::array<std::int16_t, 2>{-1, 16}));
    // The stack words come from the stored table, not from running code.
    EXPECT_EQ(cab->stack_words, exe.hud.stack_words);
    auto hud = HudTables::load(*image);
    ASSERT_TRUE(hud) << hud.error().message();
    // hud_tables() is called without a flag here: the marker changes the cab record only.
    EXPECT_EQ(*hud, exe.hud.hud_tables());
}

// One edit to a default SynthExe and the result expected from each loader. The edit is a plain
// function pointer, so the lambdas in the tables cannot capture anything.
struct HudCase {
    const char* name;
    void (*change)(SynthExe&);
    std::string cab;  // CabHudTables::load's outcome
    std::string hud;  // HudTables::load's outcome
};

// Runs both loaders on every case, which also shows that a bad value in one record's tables leaves
// the other record loadable. A failed ASSERT returns from this function only, so the caller's loop
// goes on to the next case.
void run(const HudCase& c) {
    SynthExe exe;
    c.change(exe);
    const Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(outcome(CabHudTables::load(*image)), c.cab) << c.name;
    EXPECT_EQ(outcome(HudTables::load(*image)), c.hud) << c.name;
}

// The tables store 32-bit words that must fit a signed 16-bit value. 0xFFFF8000 is -32768 and
// loads; 0xFFFF7FFF is -32769 and is refused. The message prints the stored word in hex, so 40000
// appears as 0x9c40.
TEST(HudTables, CabValuesNarrowedToSixteenBits) {
    const HudCase cases[] = {
        {"-32768 and 32767", [](SynthExe& e) { e.hud.row_11[0] = 0xFFFF8000; e.hud.row_11[10] = 32767; },
         "loaded", "loaded"},
        {"32768", [](SynthExe& e) { e.hud.row_11[3] = 32768; }, "cab HUD tables: value 0x8000", "loaded"},
        {"-32769", [](SynthExe& e) { e.hud.row_32[31] = 0xFFFF7FFF; },
         "cab HUD tables: value 0xffff7fff", "loaded"},
        {"the fourth labels value is never read", [](SynthExe& e) { e.hud.labels[7][3] = 0x80000000; },
         "loaded", "loaded"},
        {"the third is", [](SynthExe& e) { e.hud.labels[22][2] = 40000; }, "cab HUD tables: value 0x9c40",
         "loaded"},
        {"a row behind the pointer table", [](SynthExe& e) { e.hud.rows_20[19][31] = 0xFFFF63C0; },
         "cab HUD tables: value 0xffff63c0", "loaded"},
        {"the first of two bad values in a pair",
         [](SynthExe& e) { e.hud.pairs_30[29] = {0x10000, 0x20000}; }, "cab HUD tables: value 0x10000", "loaded"},
        {"a station value", [](SynthExe& e) { e.hud.station_values[0] = 0x8000; },
         "cab HUD tables: value 0x8000", "loaded"},
        {"the last of the six pairs", [](SynthExe& e) { e.hud.pairs_6[5][1] = 0x8001; },
         "cab HUD tables: value 0x8001", "loaded"},
        {"raw words take any value",
         [](SynthExe& e) { e.hud.words_20[0] = 0xFFFFFFFF; e.hud.block_c[15] = 0x7FFFFFFF; },
         "loaded", "loaded"},
        {"a rows pointer leading outside the image",
         [](SynthExe& e) { e.poke_u32(hud_va::rows_20_pointers + 4 * 7, 0x10); },
         "PE: VA 0x10 not in any section", "loaded"},
        {"a stack table that the code does not build",
         [](SynthExe& e) { e.poke(cab_hud_stack_table.va, Bytes{0x55, 0x8B, 0xEC}); },
         "stack table code: no sub esp prologue", "loaded"},
    };
    for (const HudCase& c : cases) run(c);
}

// The limits differ by table: 0x10000 is too large for sizes and sprites, station ids run from 0
// to 92, and a segment mask may be at most 255. Station ids are reported as signed numbers, so
// 0xFFFFFFFE becomes -2. A list may hold 63 ids, since its marker has to be among the first 64
// entries.
TEST(HudTables, SpriteIdsStationListsAndMasks) {
    const HudCase cases[] = {
        {"a mode size over 16 bits", [](SynthExe& e) { e.hud.mode_sizes[1][3] = 0x10000; }, "loaded",
         "HUD tables: mode size out of range"},
        {"a station sprite over 16 bits", [](SynthExe& e) { e.hud.station_sprites[40][1] = 0x10000; },
         "loaded", "HUD tables: value 0x10000"},
        {"an empty station list, ids 0 and 92",
         [](SynthExe& e) { e.hud.stage_stations[4] = {}; e.hud.stage_stations[5] = {0, 92}; }, "loaded",
         "loaded"},
        {"station id 93", [](SynthExe& e) { e.hud.stage_stations[19] = {1, 93}; }, "loaded",
         "HUD tables: station-name id 93"},
        {"a negative station id", [](SynthExe& e) { e.hud.stage_stations[0] = {0xFFFFFFFE}; }, "loaded",
         "HUD tables: station-name id -2"},
        {"63 ids and the marker",
         [](SynthExe& e) { e.hud.stage_stations[2].assign(63, 7); }, "loaded", "loaded"},
        {"64 ids without the marker among them",
         [](SynthExe& e) { e.hud.stage_stations[2].assign(64, 7); }, "loaded",
         "HUD tables: station-id list unterminated"},
        {"a stations pointer leading outside the image",
         [](SynthExe& e) { e.poke_u32(hud_va::stage_station_pointers + 4 * 3, 0x300000); }, "loaded",
         "PE: VA 0x300000 not in any section"},
        {"segment mask 255", [](SynthExe& e) { e.hud.segment_masks[9] = 255; }, "loaded", "loaded"},
        {"segment mask 256", [](SynthExe& e) { e.hud.segment_masks[9] = 256; }, "loaded",
         "HUD tables: segment mask > 7 bits"},
        {"a sprite id over 16 bits", [](SynthExe& e) { e.hud.rows_10[1][3] = 0x10000; }, "loaded",
         "HUD tables: sprite id at 0x465370+3"},
        {"the last row", [](SynthExe& e) { e.hud.row_6[5] = 0xFFFFFFFF; }, "loaded",
         "HUD tables: sprite id at 0x46543c+5"},
        {"a slot layout that starts with the end record", [](SynthExe& e) { e.hud.slots.clear(); },
         "loaded", "loaded"},
        {"no end record in the 1760 bytes",
         [](SynthExe& e) {
             // A record is 20 values of 2 bytes, so 44 records fill 44 * 40 = 1760 bytes exactly.
             // Without the end record, the read of a 45th record starts at 0x6e0, just past the
             // end.
             e.hud.slots.assign(44, e.hud.slots[0]);
             e.hud.slots_end = false;
         },
         "loaded", "HUD slot layout: need 2 bytes at offset 0x6e0, input is 1760 bytes"},
    };
    for (const HudCase& c : cases) run(c);

    // The cases above show only that such lists load. Here the contents are compared, for the
    // longest list with the highest id and for an empty one.
    SynthExe exe;
    exe.hud.stage_stations[2].assign(63, 92);
    exe.hud.stage_stations[4] = {};
    const Bytes bytes = exe.bytes();
    // The parsed image is a temporary that is gone after this statement, so the checks below use
    // the record without it.
    auto hud = HudTables::load(*PeImage::parse(bytes));
    ASSERT_TRUE(hud) << hud.error().message();
    EXPECT_EQ(hud->stage_stations[2], std::vector<std::uint16_t>(63, 92));
    EXPECT_TRUE(hud->stage_stations[4].empty());
}

// Builds n records in which value k of record i is 1000 * k + i, so each value tells its place.
// The first value is the plain index and therefore never the -1 that ends a layout.
Bytes slot_records(std::size_t n, bool end) {
    ByteWriter w;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < 20; ++k) w.i16(static_cast<std::int16_t>(k == 0 ? i : 1000 * k + i));
    // The end record is padded to full length: 2 bytes for -1 and 38 zeros.
    if (end) w.i16(-1).zeros(38);
    return w.take();
}

// Works on its own copy. Here n must not exceed the size, as resize would otherwise append zeros
// instead of cutting.
Bytes head(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

TEST(HudTables, SlotLayoutSlices) {
    // An empty error means that the slice must load; slots is compared only then.
    struct SliceCase { const char* name; Bytes bytes; std::size_t slots; std::string error; };
    // In the 50-byte slice one record takes 40 bytes and five values of the next take 10, so the
    // failing read is at 0x32. The reader gives up after 256 records, even when an end record
    // follows them.
    const SliceCase cases[] = {
        {"only the end record's first value", {0xFF, 0xFF}, 0, ""},
        {"two records and the end", slot_records(2, true), 2, ""},
        {"cut inside a record", head(slot_records(2, false), 50), 0,
         "HUD slot layout: need 2 bytes at offset 0x32, input is 50 bytes"},
        {"one byte of the next record", head(slot_records(2, false), 41),
         0, "HUD slot layout: need 2 bytes at offset 0x28, input is 41 bytes"},
        {"empty", {}, 0, "HUD slot layout: need 2 bytes at offset 0x0, input is 0 bytes"},
        {"255 records and the end", slot_records(255, true), 255, ""},
        {"256 records in a longer slice", slot_records(256, true), 0, "HUD slot layout: no \u22121 terminator"},
    };
    for (const auto& c : cases) {
        auto got = read_hud_slots(c.bytes);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().message();
            ASSERT_EQ(got->size(), c.slots) << c.name;
            if (!got->empty()) {
                // Value 19 of the last record is 19000 plus its index, for example 19254 with 255
                // records. A wrong record stride or a lost record would show here.
                EXPECT_EQ(got->back().values[19], static_cast<std::int16_t>(19000 + c.slots - 1));
            }
        } else {
            EXPECT_EQ(outcome(got), c.error) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantrel
