#pragma once
// The synthetic executable's bonus HUD layout: the words at +4 of the eight 16-byte records of
// the four positions (x at 0x4696AC, 0x46968C, 0x46966C, 0x466F28; y 16 bytes after each). The
// two digit rows the bonus HUD reads (0x465540 for the score, 0x4653D4 for the timer) are the
// HUD's rows of ten (SynthHudTables::rows_10[3] and [0]), written by their own writer. And the
// bonus world's TR set 9, a pair of small ROMs. Synthetic values throughout.

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::testkit {

struct SynthBonusTables {
    // Per position: the x word, then the y word (only their low halves are read).
    std::array<std::array<std::uint32_t, 2>, 4> layout{};

    // Four distinct positions inside the design space, each word with a high half the reader
    // drops.
    static SynthBonusTables sample();
    void write(BuiltPe& pe) const;
};

// texTR9.rom (one page, rectangles 1 to 4) and partsTR9.rom: the models of the bonus world and
// the opening's train stage (11762, 11763, 12163, 12922), each a quad on a rectangle of its own.
std::map<std::string, Bytes> synth_bonus_roms();

}  // namespace vantrel::testkit
