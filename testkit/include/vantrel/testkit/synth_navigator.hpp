#pragma once
// The navigator's tables in a synthetic executable, at the game's addresses: four rows per
// stage, the twenty animation scripts and the cue script with its sixteen values. Synthetic
// throughout: no value comes from the game.
//
// The scripts sit edge to edge at their fixed addresses; the shortest gap between two of them
// holds three steps, so every sample script is three steps long. The cue values share their
// bytes with colours 16-31 of the executable's palette slot 1 (as in the game's layout), so the
// sample takes them from that palette and writing either first gives the same image.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

struct SynthNavigatorStep {
    std::int32_t frame = 0;
    std::int32_t ticks = 0;
};

struct SynthNavigatorTables {
    // brake row, jerk row, overrun row on an even clock, on an odd clock, as stored (u16).
    std::array<std::array<std::uint16_t, 4>, 20> stage_rows{};
    // Written from each row's address as given, the last row first, so that a script longer than
    // its gap covers the scripts after it.
    std::array<std::vector<SynthNavigatorStep>, 20> scripts;
    // Written as pairs, then the ending -1 when `cue_terminator` is set.
    std::vector<SynthNavigatorStep> cue_script;
    bool cue_terminator = true;
    std::array<std::int32_t, 16> cue_values{};

    // Stage s: brake row 1 + s mod 6, jerk row 12, overrun rows 14 and 15. Row r's script:
    // frame 100 + r for 30 ticks, frame 120 + r for 20 ticks, the ending with a repeat count of 1
    // (long enough for every row's sound tick).
    // Cue script (200, 4), (201, 6).
    static SynthNavigatorTables sample();

    void write_to(SynthExe& exe) const;
};

}  // namespace vantrel::testkit
