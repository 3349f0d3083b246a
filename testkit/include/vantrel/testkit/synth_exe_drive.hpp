#pragma once
// The drive engine's tables in a synthetic executable: the rule tables, the bonus tables and
// the drive tables (train records, stage trains, grade and curve scales), written into a
// SynthExe at the game's addresses. Synthetic throughout: no value comes from the game.
//
// `distinct()` gives every cell its own value, so that a reader that swaps a stage and a
// difficulty, two tables or two fields reads something else. Shared tables keep the
// constraints of every reader: the stage train table (also the index of the speed-band
// records) is a permutation of 0..19.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::testkit {

inline constexpr std::size_t kSynthRuleStages = 20;

// Addresses of the stage-and-difficulty tables by member number (0 limit allowance .. 29 the
// heaviest plan threshold).
inline constexpr std::array<std::uint32_t, 30> kStageDifficultyVas{
    0x459870, 0x4597D0, 0x4599B0, 0x45A310, 0x45A3B0, 0x45A450, 0x45AC70, 0x45A4F0,
    0x45A590, 0x45A630, 0x45A6D0, 0x45A770, 0x45A810, 0x45A8B0, 0x459910, 0x45A950,
    0x45A9F0, 0x45AA90, 0x45AB30, 0x45ABD0, 0x45AD10, 0x45DB58, 0x459D20, 0x459EB0,
    0x459F50, 0x459FF0, 0x45A090, 0x45A130, 0x45A1D0, 0x45A270};

inline constexpr std::uint32_t kSynthBlockSpacingVa = 0x459CD0;
inline constexpr std::uint32_t kSynthRainFromStationVa = 0x459CF8;
inline constexpr std::uint32_t kSynthRainTicksVa = 0x459DC0;
inline constexpr std::uint32_t kSynthStageKindVa = 0x4656C4;  // 32-byte records
inline constexpr std::uint32_t kSynthSignalSetsVa = 0x466C08;
inline constexpr std::uint32_t kSynthStageTrainVa = 0x472228;  // also the speed-band index
inline constexpr std::uint32_t kSynthSpeedBandsVa = 0x472278;  // 40-byte records
inline constexpr std::uint32_t kSynthAspectLimitsVa = 0x459514;
inline constexpr std::uint32_t kSynthAspectPatternsVa = 0x4591D0;
inline constexpr std::uint32_t kSynthStationScenariosVa = 0x459234;
inline constexpr std::uint32_t kSynthBonusStationsVa = 0x459E10;
inline constexpr std::uint32_t kSynthBonusCameraVa = 0x4693C8;
inline constexpr std::uint32_t kSynthTrainTableVa = 0x471AD8;  // 60-byte records
inline constexpr std::uint32_t kSynthGradeScaleVa = 0x459B90;
inline constexpr std::uint32_t kSynthCurveScaleVa = 0x459A50;

struct SynthDriveTables {
    // Cell (stage, difficulty) of each table at index 4 × stage + difficulty.
    std::array<std::array<std::int16_t, 80>, 30> stage_difficulty{};
    std::array<std::int16_t, kSynthRuleStages> block_spacing{};
    std::array<std::int16_t, kSynthRuleStages> rain_from_station{};
    std::array<std::uint32_t, kSynthRuleStages> rain_ticks{};
    // The whole 32-byte record per stage; its first word is the stage kind (the stage rank).
    std::array<std::array<std::uint32_t, 8>, kSynthRuleStages> stage_rank_records{};
    std::array<std::array<std::uint32_t, 2>, kSynthRuleStages> signal_sets{};
    std::array<std::uint32_t, kSynthRuleStages> stage_train{};
    std::array<std::array<std::uint32_t, 10>, kSynthRuleStages> speed_band_records{};
    // The three words as stored at +0, +4 and +8 (aspects 3, 2 and 1).
    std::array<float, 3> aspect_limit_words{};
    std::array<std::array<std::uint16_t, 5>, 10> aspect_patterns{};
    // Written as records of six values, then the terminator record starting with -1 when
    // `scenario_terminator` is set.
    std::vector<std::array<std::int16_t, 6>> station_scenarios;
    bool scenario_terminator = true;
    std::array<std::uint16_t, kSynthRuleStages> bonus_stations{};
    std::array<float, 35> bonus_camera{};
    // Each train's fifteen values in file order (offset 4 × k).
    std::array<std::array<float, 15>, 20> train_table{};
    std::array<float, 80> grade_scale{};
    std::array<float, 80> curve_scale{};

    // Every cell its own value (see the file comment).
    static SynthDriveTables distinct();

    // Pokes every table into `exe`; later pokes of a test still win.
    void write_to(SynthExe& exe) const;
};

// The attract demo's tables: 6000 input bytes (bits 0-2 power, bit 3 horn, bits 4-7 brake,
// 0xFF ends a stream) and the demo's event list, ended by a record whose first value is 99.
inline constexpr std::uint32_t kSynthDemoInputsVa = 0x467B20;
inline constexpr std::size_t kSynthDemoInputCount = 6000;
inline constexpr std::uint32_t kSynthDemoEventsVa = 0x459338;
inline constexpr std::size_t kSynthDemoLongOffset = 2652;

struct SynthDemoTables {
    std::vector<std::uint8_t> inputs = std::vector<std::uint8_t>(kSynthDemoInputCount, 0);
    std::vector<std::array<std::int16_t, 6>> events;  // written followed by the 99 record

    // A short stream from index 0: 40 ticks of power 3, the horn held for ticks 40-44 with
    // power 2, 20 ticks of brake 2, then 0xFF at index kShortEnd. A long stream from index
    // 2652: 30 ticks of power 4, the horn for 3 ticks, then 2000 ticks of brake 1 with power 0
    // (it has no 0xFF of its own). Two events.
    static constexpr std::size_t kShortEnd = 65;
    static SynthDemoTables sample();

    void write_to(SynthExe& exe) const;
};

// Makes [va, va + len) unreadable in a built image: the first section of the table (the
// synthetic image's .text, which holds only zeros and which these tables never use) is turned
// into a section named ".hole" over that range with no file data. As the first section in
// table order it answers every lookup there, with the "not backed by file data" failure.
void punch_hole(BuiltExe& exe, std::uint32_t va, std::uint32_t len);

}  // namespace vantrel::testkit
