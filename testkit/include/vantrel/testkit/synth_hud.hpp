#pragma once
// The HUD's tables in a synthetic executable, at the addresses CabHudTables::load and
// HudTables::load read: the cab tables, the sprite-id rows, the slot layout, the station
// tables, both pointer tables (0x48606C and 0x4860BC, whose rows and lists go into the image's
// pool) and the stack-table code at 0x4124F0. SynthExe writes them (its `hud` member), so the
// synthetic game loads both records. Values are kept as the words the executable stores, so a
// test can put any value where a loader expects a narrow one. Synthetic throughout.
//
// The station values (0x46645C, 93 words) end 12 bytes into the station pair table
// (0x4665C4): the pair table is written after them and wins there; sample() keeps the two
// agreeing. The stack-table code is written as the interpreter reads it (sub esp, one
// immediate store per entry, ret); a SynthExe with `dreamcast_marker` stores the 336 words
// themselves there instead, as a converted image does. SynthDriveTables' signal sets
// (0x466C08) start inside block_c's last two words, and the stage music ids of the sound
// tables (0x466BE0) are its words 4 to 13: with both written, those read as theirs; sample()
// leaves words 4 to 15 at 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

using HudRecord = std::array<std::int16_t, 20>;

struct SynthHudTables {
    // 0x464C18: three records whose values 5-9 are the cab groups a, b and c; then the slot
    // layout from 0x464C90, followed by a record whose value 0 is -1 when `slots_end` is set.
    std::array<HudRecord, 3> lead_records{};
    std::vector<HudRecord> slots;
    bool slots_end = true;

    std::array<std::array<std::uint32_t, 4>, 23> labels{};
    std::array<std::uint32_t, 11> row_11{};
    std::array<std::array<std::uint32_t, 2>, 30> pairs_30{};
    std::array<std::array<std::uint32_t, 32>, 20> rows_20{};
    std::array<std::uint32_t, kHudStations> station_values{};
    std::array<std::uint32_t, 20> words_20{};
    std::array<std::uint32_t, 7> row_7a{};
    std::array<std::uint32_t, 7> row_7b{};
    std::array<std::uint32_t, 32> row_32{};
    std::array<std::uint32_t, 16> block_a{};
    std::array<std::uint32_t, 16> block_b{};
    std::array<std::uint32_t, 16> block_c{};
    std::array<std::uint32_t, kCabStackWords> stack_words{};
    // The value at offset 4 of each pair's two records; the records' other words hold
    // `record_filler`.
    std::array<std::array<std::uint32_t, 2>, 6> pairs_6{};
    std::uint32_t record_filler = 0x5A5A5A5A;

    std::array<std::array<std::uint32_t, 4>, 2> mode_sizes{};  // at 0x48C1E0 and 0x48C1F0
    // (pair table first word, single table word, pair table second word) per station-name id.
    std::array<std::array<std::uint32_t, 3>, kHudStations> station_sprites{};
    // Each list written followed by 0xFFFFFFFF.
    std::array<std::vector<std::uint32_t>, kHudStages> stage_stations;
    std::array<std::uint16_t, 10> segment_masks{};
    std::array<std::array<std::uint32_t, 10>, 4> rows_10{};  // in the order of hud_va::rows_10
    std::array<std::uint32_t, 11> row_11u{};
    std::array<std::uint32_t, 6> row_6{};

    // Every value its own and in range, so both records load; a few slot ids repeat.
    static SynthHudTables sample();

    // Room the rows and lists need in the image's pool.
    std::size_t pool_size() const;
    // Writes every table; the pool area [pool_va, pool_va + pool_size()) must be backed.
    void write(BuiltPe& pe, std::uint32_t pool_va, bool dreamcast_stack = false) const;

    // What the loaders give for these tables (values assumed in range). The Dreamcast form
    // has the fixed station values and first pair of a converted image.
    CabHudTables cab_tables(bool dreamcast = false) const;
    HudTables hud_tables() const;
};

// Table-building code for `values`: sub esp, one `mov dword [esp+4i], imm32` per entry, ret.
Bytes stack_table_code(std::span<const std::uint32_t> values);

}  // namespace vantrel::testkit
