#pragma once
// The small tables the stage HUD reads itself, in a synthetic executable: the coupling game's
// positions (0x458FD0, 16 records of 32 bytes, x and y as words at +8 and +12) and its speed and
// distance digits (0x458F50 and 0x458F78, ten words each; the timer digits are the HUD tables'
// first row of ten at 0x4653D4), and the "signal sets" of stages 1 to 19 (0x466C08 + 8 × stage).
// Stage 0's signal-set record is block_c's last two words of the cab tables, which the cab
// sample leaves 0; it is not written here. The "HUD labels" are the cab tables' label records.
// Synthetic throughout.

#include <array>
#include <cstdint>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

struct SynthHudPlayTables {
    // Each word as stored; the HUD keeps its low 16 bits.
    std::array<std::array<std::uint32_t, 2>, 16> coupling_positions{};
    std::array<std::uint32_t, 10> speed_digits{};
    std::array<std::uint32_t, 10> distance_digits{};
    std::array<std::array<std::uint32_t, 2>, 20> signal_sets{};  // [0] not written

    // Every value its own; the high halves of the coupling words carry junk the HUD drops.
    static SynthHudPlayTables sample();
    void write_to(SynthExe& exe) const;
};

}  // namespace vantrel::testkit
