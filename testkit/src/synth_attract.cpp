/*
 * Supplies sample values for a set of tables and writes them into a built PE image at fixed
 * addresses.
 */
#include "vantrel/testkit/synth_attract.hpp"

namespace vantrel::testkit {

SynthAttractTables SynthAttractTables::sample() {
    SynthAttractTables t;
    t.script = {0x402880, 0x403F40, 0x402E80, 0x403DA0, 0x403F40, 0x40E450,
                0x40E4B0, 0x404E10, 0x40E6E0, 0x401234};
    // As i16: 128, -39, 300, 110.
    t.logo = {0x00010080, 0xFFFFFFD9, 300, 110};
    // Every photo differs, so a mix-up of records or fields shows: the first is 1100, 200, 150 and
    // the last 1134, 268, 184.
    for (std::uint16_t i = 0; i < 35; ++i)
        t.photos[i] = {static_cast<std::uint16_t>(1100 + i), static_cast<std::uint16_t>(200 + 2 * i),
                       static_cast<std::uint16_t>(150 + i)};
    t.posters = {{{1200, 30}, {1201, 31}}};
    return t;
}

void SynthAttractTables::write(BuiltPe& pe) const {
    std::uint32_t va = attract_synth_va::script;
    for (std::uint32_t word : script) {
        pe.poke_u32(va, word);
        va += 4;
    }
    // va now points just past the last script word, where a zero ends the list.
    pe.poke_u32(va, 0);
    // Only the word at byte 4 of each logo record is written; the rest of the record keeps its
    // contents.
    for (std::size_t i = 0; i < logo.size(); ++i) pe.poke_u32(attract_synth_va::logo_records[i] + 4, logo[i]);
    auto u16 = [&](std::uint32_t at, std::uint16_t v) { pe.poke_u16(at, v); };
    // Photo records are packed at 6 bytes each, so photo 2 starts at byte 12.
    for (std::uint32_t i = 0; i < photos.size(); ++i) {
        u16(attract_synth_va::photos + 6 * i, photos[i].sprite);
        u16(attract_synth_va::photos + 6 * i + 2, photos[i].width);
        u16(attract_synth_va::photos + 6 * i + 4, photos[i].height);
    }
    // A poster is two 16-bit values, so the second starts 4 bytes after the first.
    for (std::uint32_t i = 0; i < 2; ++i) {
        u16(attract_synth_va::posters + 4 * i, posters[i][0]);
        u16(attract_synth_va::posters + 4 * i + 2, posters[i][1]);
    }
}

}  // namespace vantrel::testkit
