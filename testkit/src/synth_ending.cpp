/*
 * Supplies recognisable ending tables and pokes them into a built image. sample() gives numbers
 * that tell their row and column, plus two staff lists closed by a 0xFFFF row; write() puts them
 * at fixed addresses, so the image must exist first.
 */
#include "vantrel/testkit/synth_ending.hpp"

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

SynthEndingTables SynthEndingTables::sample() {
    SynthEndingTables t;
    // Odd columns are negative, which exercises signed reads: rows[2][3] is -(2000 + 30 + 7) =
    // -2037.
    for (std::int32_t i = 0; i < 20; ++i)
        for (std::int32_t j = 0; j < 9; ++j) t.rows[i][j] = (j % 2 == 0 ? 1 : -1) * (1000 * i + 10 * j + 7);
    for (std::uint32_t i = 0; i < 12; ++i) {
        t.set_a[i] = 0x00A10000u * (i + 1) + 0x300 + i;
        t.set_b[i] = 0xFFFF0000u + 0x400 + i;
    }
    t.word_b = 0x12340042;
    t.word_c = 0xABCD0017;
    // art, x, y, fourth word, group size, sixth word
    t.full = {
        {0x3A0, 60, 40, 1, 2, 90},    // a two-sprite credit
        {0x3A1, 60, 360, 2, 0, 90},
        {0, 0, 0, 3, 0, 30},          // an empty group
        {0x3A2, 200, 130, 4, 1, 90},  // a single sprite
        {0xFFFF, 0, 0, 0, 0, 0},
    };
    t.plain = {
        {0x3A3, 80, 150, 5, 1, 60},
        {0x3A0, 60, 20, 6, 1, 60},  // y wraps below 0 when raised 8 pixels
        {0xFFFF, 0, 0, 0, 0, 0},
    };
    return t;
}

void SynthEndingTables::write(BuiltPe& pe) const {
    for (std::uint32_t i = 0; i < 20; ++i)
        for (std::uint32_t j = 0; j < 9; ++j) pe.poke_u32(0x4587DC + 36 * i + 4 * j, static_cast<std::uint32_t>(rows[i][j]));
    for (std::uint32_t i = 0; i < 12; ++i) {
        pe.poke_u32(0x465D8C + 4 * i, set_a[i]);
        pe.poke_u32(0x465DD0 + 4 * i, set_b[i]);
    }
    pe.poke_u32(0x4676B4 + 4, word_b);
    pe.poke_u32(0x458AAC + 4, word_c);
    // Staff rows are 48 bytes apart and start 12 bytes past the base, so row 1 of the full list is
    // at 0x458158. Bytes beyond the row's own values keep what the image held.
    const auto list = [&](std::uint32_t base, const std::vector<SynthStaffRow>& rows_of) {
        for (std::uint32_t k = 0; k < rows_of.size(); ++k) {
            ByteWriter w;
            for (const std::uint16_t v : rows_of[k]) w.u16(v);
            pe.poke(base + 12 + 48 * k, w.data());
        }
    };
    list(0x45811C, full);
    list(0x457A5C, plain);
}

}  // namespace vantrel::testkit
