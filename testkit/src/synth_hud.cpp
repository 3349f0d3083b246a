/*
 * Builds made-up HUD tables, writes them into an image and also states what reading them back
 * should give. sample() fills the raw words, write() places them at fixed addresses and in a pool,
 * and cab_tables() and hud_tables() convert the same words to the narrower types of the parsed
 * tables. A test can thus compare a reader's result with the object that produced the image. Two
 * tables share three words, and both sample() and cab_tables() take care of that overlap.
 */
#include "vantrel/testkit/synth_hud.hpp"

#include <stdexcept>

#include "vantrel/formats/stack_tables.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::size_t kSlotRoom = hud_va::slots_len / 40;  // records, the end record included

// Keeps the low 16 bits as a signed number, so 0xFFFFFF9C becomes -100. word() goes the other way,
// and the pair returns the same value for anything that fits 16 bits.
std::int16_t narrow(std::uint32_t word) { return static_cast<std::int16_t>(static_cast<std::int32_t>(word)); }
std::uint32_t word(std::int32_t v) { return static_cast<std::uint32_t>(v); }

void put_hud_words(BuiltPe& pe, std::uint32_t va, std::span<const std::uint32_t> words) {
    ByteWriter w;
    for (std::uint32_t v : words) w.u32(v);
    pe.poke(va, w.data());
}

void put_record(BuiltPe& pe, std::uint32_t va, const HudRecord& r) {
    ByteWriter w;
    for (std::int16_t v : r) w.i16(v);
    pe.poke(va, w.data());
}

template <std::size_t N>
std::array<std::int16_t, N> narrowed(const std::array<std::uint32_t, N>& words) {
    std::array<std::int16_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = narrow(words[i]);
    return out;
}

// Takes the same low bits as narrowed() but leaves them unsigned, so 0xFFFF stays 65535 here and
// is -1 there.
template <std::size_t N>
std::array<std::uint16_t, N> low16(const std::array<std::uint32_t, N>& words) {
    std::array<std::uint16_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint16_t>(words[i]);
    return out;
}

}  // namespace

// Emits x86 code that reserves a stack frame and stores each value into it as an immediate, ending
// with ret. The table then exists only inside the instructions, and a reader has to decode them to
// get it.
Bytes stack_table_code(std::span<const std::uint32_t> values) {
    ByteWriter w;
    const auto frame = static_cast<std::uint32_t>(4 * values.size());
    // The short form holds a signed byte, so it reaches 127. Three values need 83 EC 0C; 32 values
    // need a frame of 128 and the form with a 32-bit size.
    if (frame < 128) w.bytes({0x83, 0xEC, static_cast<std::uint8_t>(frame)});
    else w.bytes({0x81, 0xEC}).u32(frame);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(4 * i);
        // Offsets have the same limit: values[31] at 124 still uses the short form, and values[32]
        // at 128 takes the long one.
        if (at < 128) w.bytes({0xC7, 0x44, 0x24, static_cast<std::uint8_t>(at)});
        else w.bytes({0xC7, 0x84, 0x24}).u32(at);
        w.u32(values[i]);
    }
    w.u8(0xC3);
    return w.take();
}

SynthHudTables SynthHudTables::sample() {
    SynthHudTables t;
    // The values tell record and column: record 1, column 5 holds 106.
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t k = 0; k < 20; ++k) t.lead_records[r][k] = static_cast<std::int16_t>(100 * r + k + 1);
    for (std::size_t i = 0; i < 10; ++i) {
        HudRecord rec{};
        for (std::size_t k = 0; k < 20; ++k) rec[k] = static_cast<std::int16_t>(1000 + 20 * i + k);
        rec[0] = static_cast<std::int16_t>(-2 - static_cast<int>(i));  // negative, never -1
        t.slots.push_back(rec);
    }
    // Both now hold 1069, so a lookup by id has two candidates.
    t.slots[6][9] = t.slots[3][9];  // two slots with one id
    // The fourth word is a marker that cab_tables() leaves out. Row 2 holds -7, 8, 9 and
    // 0xDEAD0002.
    for (std::uint32_t r = 0; r < 23; ++r)
        t.labels[r] = {word(-static_cast<std::int32_t>(3 * r + 1)), 3 * r + 2, 3 * r + 3, 0xDEAD0000u + r};
    for (std::uint32_t i = 0; i < 11; ++i) t.row_11[i] = word(-100 - static_cast<std::int32_t>(i));
    for (std::uint32_t i = 0; i < 30; ++i) t.pairs_30[i] = {word(static_cast<std::int32_t>(2 * i) - 30), 2 * i + 1};
    // The values run from -300 to 339, so both signs occur.
    for (std::uint32_t r = 0; r < 20; ++r)
        for (std::uint32_t k = 0; k < 32; ++k) t.rows_20[r][k] = word(static_cast<std::int32_t>(32 * r + k) - 300);
    for (std::uint32_t k = 0; k < kHudStations; ++k) t.station_values[k] = 4000 + k;
    for (std::uint32_t i = 0; i < 20; ++i) t.words_20[i] = 0x80000000u + i;  // raw: beyond i16
    for (std::uint32_t i = 0; i < 7; ++i) {
        t.row_7a[i] = 70 + i;
        t.row_7b[i] = word(-70 - static_cast<std::int32_t>(i));
    }
    for (std::uint32_t i = 0; i < 32; ++i) t.row_32[i] = 3200 + i;
    for (std::uint32_t i = 0; i < 16; ++i) {
        t.block_a[i] = 0xB10A0000u + i;
        t.block_b[i] = 0xB10B0000u + i;
    }
    // block_c's words 4 to 13 are the stage music ids (0x466BE0) and 14, 15 the signal sets'
    // first words: left 0 here, so the sound and drive tables' writers own those bytes.
    for (std::uint32_t i = 0; i < 4; ++i) t.block_c[i] = 0xB10C0000u + i;
    for (std::uint32_t i = 0; i < kCabStackWords; ++i) t.stack_words[i] = i * 0x01010101u + 5;
    for (std::int32_t p = 0; p < 6; ++p) t.pairs_6[p] = {word(-10 * (p + 1)), word(10 * (p + 1) + 1)};
    for (std::uint32_t i = 0; i < 4; ++i) {
        t.mode_sizes[0][i] = 640 + i;
        t.mode_sizes[1][i] = 480 + i;
    }
    for (std::uint32_t k = 0; k < kHudStations; ++k) t.station_sprites[k] = {5000 + k, 6000 + k, 7000 + k};
    // The station values' last three words are the first pair-table words.
    t.station_values[90] = t.station_sprites[0][0];
    // The pair table holds columns 0 and 2 of the sprites, column 1 being stored elsewhere. The
    // three shared words are therefore 5000, 7000 and 5001.
    t.station_values[91] = t.station_sprites[0][2];
    t.station_values[92] = t.station_sprites[1][0];
    // Lists have one to five entries, and the last stage stays empty. Since 3 * 31 = 93, the
    // fourth entry repeats the first: stage 3 gets 21, 52, 83, 21.
    for (std::uint32_t s = 0; s + 1 < kHudStages; ++s)
        for (std::uint32_t k = 0; k <= s % 5; ++k) t.stage_stations[s].push_back((s * 7 + k * 31) % 93);
    // Replaces the generated list with the lowest and the highest station id.
    t.stage_stations[0] = {0, 92};
    // The largest mask is 228, so hud_tables() can cut it to a byte without loss.
    for (std::uint16_t i = 0; i < 10; ++i) t.segment_masks[i] = static_cast<std::uint16_t>(25 * i + 3);
    for (std::uint32_t r = 0; r < 4; ++r)
        for (std::uint32_t i = 0; i < 10; ++i) t.rows_10[r][i] = 0x1000 * (r + 1) + i;
    for (std::uint32_t i = 0; i < 11; ++i) t.row_11u[i] = 0x100 + i;
    for (std::uint32_t i = 0; i < 6; ++i) t.row_6[i] = 0x600 + i;
    return t;
}

// The 20 rows take 128 bytes each, and a stage list takes one word more than its entries for the
// end mark. An empty list still needs 4 bytes.
std::size_t SynthHudTables::pool_size() const {
    std::size_t n = 128 * rows_20.size();
    for (const auto& list : stage_stations) n += 4 * (list.size() + 1);
    return n;
}

void SynthHudTables::write(BuiltPe& pe, std::uint32_t pool_va, bool dreamcast_stack) const {
    // Checked before anything is written, with the end record counted.
    if (slots.size() + (slots_end ? 1 : 0) > kSlotRoom)
        throw std::invalid_argument("synthetic HUD tables: more slot records than 0x464C90 holds");
    for (std::uint32_t r = 0; r < 3; ++r) put_record(pe, hud_va::slot_records + 40 * r, lead_records[r]);
    for (std::uint32_t i = 0; i < slots.size(); ++i) put_record(pe, hud_va::slots + 40 * i, slots[i]);
    if (slots_end) {
        HudRecord end{};
        end[0] = -1;
        put_record(pe, hud_va::slots + static_cast<std::uint32_t>(40 * slots.size()), end);
    }
    for (std::uint32_t r = 0; r < 23; ++r) put_hud_words(pe, hud_va::labels + 16 * r, labels[r]);
    put_hud_words(pe, hud_va::row_11, row_11);
    for (std::uint32_t i = 0; i < 30; ++i) put_hud_words(pe, hud_va::pairs_30 + 8 * i, pairs_30[i]);

    // at walks through the pool in the order pool_size() adds it up: first the rows, then the
    // stage lists. Each pointer is written before at moves on.
    std::uint32_t at = pool_va;
    for (std::uint32_t r = 0; r < 20; ++r) {
        pe.poke_u32(hud_va::rows_20_pointers + 4 * r, at);
        put_hud_words(pe, at, rows_20[r]);
        at += 128;
    }
    for (std::uint32_t s = 0; s < kHudStages; ++s) {
        pe.poke_u32(hud_va::stage_station_pointers + 4 * s, at);
        std::vector<std::uint32_t> list = stage_stations[s];
        // The end mark goes onto a copy, so the stage lists themselves stay without it.
        list.push_back(0xFFFFFFFF);
        put_hud_words(pe, at, list);
        at += static_cast<std::uint32_t>(4 * list.size());
    }

    // Must come before the pairs below, which overwrite its last three words. cab_tables() expects
    // the pair words to win.
    put_hud_words(pe, hud_va::station_values, station_values);
    for (std::uint32_t k = 0; k < kHudStations; ++k) {
        const std::uint32_t pair[2] = {station_sprites[k][0], station_sprites[k][2]};
        put_hud_words(pe, hud_va::station_pairs + 8 * k, pair);
        pe.poke_u32(hud_va::station_singles + 4 * k, station_sprites[k][1]);
    }
    put_hud_words(pe, hud_va::words_20, words_20);
    put_hud_words(pe, hud_va::row_7a, row_7a);
    put_hud_words(pe, hud_va::row_7b, row_7b);
    put_hud_words(pe, hud_va::row_32, row_32);
    put_hud_words(pe, hud_va::block_a, block_a);
    put_hud_words(pe, hud_va::block_b, block_b);
    // Pokes all 16 words, the zeros included, so the writers that own words 4 to 15 have to run
    // after this one.
    put_hud_words(pe, hud_va::block_c, block_c);
    // With dreamcast_stack the words lie in the image as plain data; otherwise the same words are
    // wrapped in code at the same address.
    if (dreamcast_stack) put_hud_words(pe, cab_hud_stack_table.va, stack_words);
    else pe.poke(cab_hud_stack_table.va, stack_table_code(stack_words));
    for (std::size_t p = 0; p < 6; ++p)
        for (std::size_t k = 0; k < 2; ++k) {
            // The number is the second word of its own 16-byte record, with filler in the other
            // three.
            const std::uint32_t rec[4] = {record_filler, pairs_6[p][k], record_filler, record_filler};
            put_hud_words(pe, hud_va::pairs_6[p][k], rec);
        }

    put_hud_words(pe, hud_va::mode_sizes_first, mode_sizes[0]);
    put_hud_words(pe, hud_va::mode_sizes_second, mode_sizes[1]);
    ByteWriter masks;
    for (std::uint16_t m : segment_masks) masks.u16(m);
    pe.poke(hud_va::segment_masks, masks.data());
    for (std::size_t r = 0; r < 4; ++r) put_hud_words(pe, hud_va::rows_10[r], rows_10[r]);
    put_hud_words(pe, hud_va::row_11u, row_11u);
    put_hud_words(pe, hud_va::row_6, row_6);
}

// Gives the result expected from an image made by write(). The dreamcast flag replaces the values
// that are fixed for that platform.
CabHudTables SynthHudTables::cab_tables(bool dreamcast) const {
    CabHudTables t;
    for (std::size_t k = 0; k < 5; ++k) {
        // Columns 5 to 9 of the lead records form the groups; in the sample these are 6 to 10, 106
        // to 110 and 206 to 210.
        t.group_a[k] = static_cast<std::uint16_t>(lead_records[0][5 + k]);
        t.group_b[k] = static_cast<std::uint16_t>(lead_records[1][5 + k]);
        t.group_c[k] = static_cast<std::uint16_t>(lead_records[2][5 + k]);
    }
    for (std::size_t r = 0; r < 23; ++r) t.labels[r] = {narrow(labels[r][0]), narrow(labels[r][1]), narrow(labels[r][2])};
    t.row_11 = narrowed(row_11);
    for (std::size_t i = 0; i < 30; ++i) t.pairs_30[i] = {narrow(pairs_30[i][0]), narrow(pairs_30[i][1])};
    for (const auto& row : rows_20) t.rows_20.push_back(narrowed(row));
    t.station_values = narrowed(station_values);
    // Where the two tables overlap, the pair table's words are what the image holds.
    t.station_values[90] = narrow(station_sprites[0][0]);
    // sample() already makes both tables agree. Repeating it here keeps the result right when one
    // of them was changed afterwards.
    t.station_values[91] = narrow(station_sprites[0][2]);
    t.station_values[92] = narrow(station_sprites[1][0]);
    // Comes after the overlap lines, or three entries would not be -1.
    if (dreamcast) t.station_values.fill(-1);
    // These keep their full 32 bits: 0x80000000 turns into the lowest int32, where narrow() would
    // give 0.
    for (std::size_t i = 0; i < 20; ++i) t.words_20[i] = static_cast<std::int32_t>(words_20[i]);
    t.row_7a = narrowed(row_7a);
    t.last_7a = t.row_7a[6];
    t.row_7b = narrowed(row_7b);
    t.last_7b = t.row_7b[6];
    t.row_32 = narrowed(row_32);
    for (std::size_t i = 0; i < 16; ++i) {
        t.block_a[i] = static_cast<std::int32_t>(block_a[i]);
        t.block_b[i] = static_cast<std::int32_t>(block_b[i]);
        // Words 4 to 15 come from this object, so they do not show what another writer put there
        // later.
        t.block_c[i] = static_cast<std::int32_t>(block_c[i]);
    }
    t.stack_words = stack_words;
    for (std::size_t p = 0; p < 6; ++p) t.pairs_6[p] = {narrow(pairs_6[p][0]), narrow(pairs_6[p][1])};
    if (dreamcast) t.pairs_6[0] = {-1, 16};
    return t;
}

HudTables SynthHudTables::hud_tables() const {
    HudTables t;
    for (std::size_t i = 0; i < 4; ++i)
        t.mode_sizes[i] = {static_cast<std::uint16_t>(mode_sizes[0][i]), static_cast<std::uint16_t>(mode_sizes[1][i])};
    // The end record is not part of slots, so it does not appear in the result either.
    for (const HudRecord& r : slots) t.slots.push_back(HudSlot{r});
    for (std::size_t k = 0; k < kHudStations; ++k)
        t.station_sprites[k] = {static_cast<std::uint16_t>(station_sprites[k][0]),
                                static_cast<std::uint16_t>(station_sprites[k][1]),
                                static_cast<std::uint16_t>(station_sprites[k][2])};
    // The ids are copied without the 0xFFFFFFFF that write() appends, and repeated ids are kept in
    // order.
    for (std::size_t s = 0; s < kHudStages; ++s)
        for (std::uint32_t id : stage_stations[s]) t.stage_stations[s].push_back(static_cast<std::uint16_t>(id));
    for (std::size_t i = 0; i < 10; ++i) t.segment_masks[i] = static_cast<std::uint8_t>(segment_masks[i]);
    for (std::size_t r = 0; r < 4; ++r) t.rows_10[r] = low16(rows_10[r]);
    t.row_11u = low16(row_11u);
    t.row_6 = low16(row_6);
    return t;
}

}  // namespace vantrel::testkit
