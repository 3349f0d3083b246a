#pragma once
// The executable's sound tables in a synthetic executable, at the game's addresses: volumes,
// announcement sequences (their steps in the pool), call pairs, the per-stage sound rows and
// music, and the rail-joint rows. Synthetic throughout: no value comes from the game.
//
// The tables sit edge to edge with the others SynthExe and the drive tables write, as in the
// game's layout: the stage rows between the bonus stations (ending at 0x459E38) and a rule
// table (from 0x459EB0), the motor pitches after a rule table ending at 0x45ADB0, the stage
// music before the signal sets (0x466C08), the rail-joint rows between the train records
// (ending at 0x471F88) and the stage trains (from 0x472228), the sequence pointers and the
// volumes between the scene tables at 0x486160 and 0x486EB0.

#include <array>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

struct SynthStep {
    std::uint16_t id = 0;
    std::uint16_t delay = 0;
};

// One 32-byte rail-joint row as stored: period first, the spare words last.
struct SynthRailJointRow {
    std::int32_t period = 1;
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t fourth = 0;
    std::int32_t flags = 0;
    std::array<std::uint32_t, 2> spare{};
};

struct SynthSoundTables {
    // The stored u16 per sound id; the volume is its low byte.
    std::array<std::uint16_t, 425> volume_words{};
    // Each written into the pool followed by (0xFFFF, 0xFFFF) unless `open_ended` says not.
    std::array<std::vector<SynthStep>, 47> sequences;
    std::array<bool, 47> open_ended{};
    // Written from entry 0; when fewer than 512, an entry (0, 0) follows them.
    std::vector<SynthStep> call_pairs;
    std::array<std::uint16_t, 20> motor_ids{};
    std::array<std::uint16_t, 20> joint_ids{};
    std::array<std::uint16_t, 20> horn_ids{};
    std::array<std::uint16_t, 20> motor_pitches{};
    std::array<std::uint16_t, 20> stage_music{};
    std::array<SynthRailJointRow, 21> rail_joint_rows{};

    // Every cell its own non-zero value (so a reader that swaps two tables, two fields or the
    // bytes of a value reads something else): volume words with distinct high bytes, sequences
    // of 1 to 12 steps (sequence 0 also nests sequence 1), 120 call pairs.
    static SynthSoundTables distinct();
};

// Writes every table into `exe` (the sequences through SynthExe::point_at, the rest as
// pokes); later pokes of a test still win.
void write_sound_tables(SynthExe& exe, const SynthSoundTables& tables = SynthSoundTables::distinct());

// The byte ranges [va, va + len) the fixed tables take (the pool data not included).
struct VaRange {
    std::uint32_t va;
    std::uint32_t len;
};
std::vector<VaRange> sound_table_ranges(const SynthSoundTables& tables);

}  // namespace vantrel::testkit
