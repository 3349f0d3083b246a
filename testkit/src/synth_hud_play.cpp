/*
 * Fills HUD tables with values worked out from their index and pokes them as 32-bit words into a
 * synthetic executable at fixed addresses.
 */
#include "vantrel/testkit/synth_hud_play.hpp"

namespace vantrel::testkit {

SynthHudPlayTables SynthHudPlayTables::sample() {
    SynthHudPlayTables t;
    for (std::uint32_t i = 0; i < 16; ++i) t.coupling_positions[i] = {0xAB000000u + 100 + 8 * i, 0xCD000000u + 300 + i};
    for (std::uint32_t k = 0; k < 10; ++k) {
        t.speed_digits[k] = 0x00010000u + 1500 + k;
        t.distance_digits[k] = 0x00020000u + 1520 + k;
    }
    // Entry 0 is not filled here and write_to skips it too, so the eight bytes at 0x466C08 keep
    // what the executable already held. Entry 14 becomes {1, 0x510E}.
    for (std::uint32_t s = 1; s < 20; ++s) t.signal_sets[s] = {s % 13, 0x5100 + s};
    return t;
}

void SynthHudPlayTables::write_to(SynthExe& exe) const {
    for (std::uint32_t i = 0; i < 16; ++i) {
        exe.poke_u32(0x458FD0 + 32 * i + 8, coupling_positions[i][0]);
        exe.poke_u32(0x458FD0 + 32 * i + 12, coupling_positions[i][1]);
    }
    for (std::uint32_t k = 0; k < 10; ++k) {
        exe.poke_u32(0x458F50 + 4 * k, speed_digits[k]);
        exe.poke_u32(0x458F78 + 4 * k, distance_digits[k]);
    }
    for (std::uint32_t s = 1; s < 20; ++s) {
        exe.poke_u32(0x466C08 + 8 * s, signal_sets[s][0]);
        exe.poke_u32(0x466C08 + 8 * s + 4, signal_sets[s][1]);
    }
}

}  // namespace vantrel::testkit
