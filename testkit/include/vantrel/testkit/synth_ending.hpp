#pragma once
// The synthetic executable's ending tables: the 20 closing rows (nine words each at 0x4587DC),
// the two sets of twelve words (0x465D8C, 0x465DD0), the words at +4 of the records at
// 0x4676B4 and 0x458AAC, and the two staff text lists (six u16 at +12 of 48-byte rows from
// 0x45811C, full, and 0x457A5C, plain). The station pairs (0x4665C4), the set of seven and its
// word (0x465500, 0x465518) are the HUD's station sprites and first caption row, and the two
// palettes (0x488290, 0x488E90) the executable palettes of slots 4 and 11, all written by
// their own writers. Row 36 of the plain list is row 0 of the full list: the plain list ends
// long before. Synthetic values throughout.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

using SynthStaffRow = std::array<std::uint16_t, 6>;  // art, x, y, word, group size, word

struct SynthEndingTables {
    std::array<std::array<std::int32_t, 9>, 20> rows{};
    std::array<std::uint32_t, 12> set_a{}, set_b{};
    std::uint32_t word_b = 0, word_c = 0;
    // Written as given (an end row 0xFFFF included where the list has one).
    std::vector<SynthStaffRow> full, plain;

    // Two-sprite and single-sprite credits, an empty group and an end row in each list; the
    // set words carry high halves the reader drops.
    static SynthEndingTables sample();
    void write(BuiltPe& pe) const;
};

}  // namespace vantrel::testkit
