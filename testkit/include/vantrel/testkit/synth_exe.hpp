#pragma once
// A synthetic executable in the PC layout: a PE32 image whose sections cover the addresses of
// the game's tables, with typed writers for the stage tables, the route file names and the
// traffic model table. The defaults make all 20 stages load; a test changes one cell and
// builds. Synthetic throughout: no byte of it comes from the game.
//
// Sections (raw size = virtual size, so every address inside is backed by file data):
//   .text   0x401000 .. 0x44E000   zeros
//   .rdata  0x44E000 .. 0x484000   the fixed tables below 0x484000
//   .data   0x484000 .. 0x48E000   the fixed tables from 0x484000
//   .synth  0x490000 ..            a marker text, then what the tables point at (lists,
//                                  strings), in build order; with `pool_in_data` the same
//                                  pool runs on in .data from 0x48E000 and there is no .synth
//   .vtrdc  after .synth           empty; only with `dreamcast_marker`
// Fixed tables: traffic models 0x457358, scene kinds 0x463C18, model-set table 0x463C74 (10
// rows), model-set rows 0x463D14, COM names 0x47CA70, and the per-stage pointer tables at
// 0x485610, 0x485660, 0x4856B0, 0x485800, 0x485850, 0x4858A0, 0x485B30.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_attract.hpp"
#include "vantrel/testkit/synth_bonus.hpp"
#include "vantrel/testkit/synth_ending.hpp"
#include "vantrel/testkit/synth_front.hpp"
#include "vantrel/testkit/synth_hud.hpp"
#include "vantrel/testkit/synth_opening.hpp"
#include "vantrel/testkit/synth_pe.hpp"
#include "vantrel/testkit/synth_scene.hpp"
#include "vantrel/testkit/synth_stage_views.hpp"

namespace vantrel::testkit {

// UTF-8 text as Shift_JIS bytes (ASCII, JIS X 0208 and half-width katakana); throws
// std::invalid_argument for a character Shift_JIS cannot hold.
Bytes sjis(std::string_view utf8);

inline constexpr std::uint32_t kSynthTextVa = 0x401000;
inline constexpr std::uint32_t kSynthRdataVa = 0x44E000;
inline constexpr std::uint32_t kSynthDataVa = 0x484000;
inline constexpr std::uint32_t kSynthDataEnd = 0x48E000;
inline constexpr std::uint32_t kSynthPoolVa = 0x490000;
inline constexpr std::size_t kModelSetRows = 10;

struct SynthStage {
    std::uint32_t scene_kind = 0;
    std::uint32_t model_row = 0;        // k: row of the model-set table
    std::vector<StageSegment> segments;  // written followed by the end pair (-1, 0)
    std::array<std::int8_t, 32> track_classes{};
    std::array<std::vector<TimetableRow>, kDifficultyCount> timetables;  // each ended by -1
    std::vector<Bytes> station_names;  // string bytes without the NUL; one per row of table 0
    std::vector<StageEvent> course_events;  // each list ended by a record starting 99
    std::vector<StageEvent> limit_events;
    std::vector<StageSpawn> traffic_spawns;
};

// A car list written with its terminating record; an empty list is the address 0.
// The input tables: the control-mode records, the joystick constants (written as the operands
// of the instructions that hold them: cmp eax imm32 / imm8, cmp ebx imm32, add eax imm8) and
// the default lever calibration. The defaults differ from the values a Dreamcast image takes
// in every field, so a test sees which source was read.
struct SynthInputTables {
    std::array<std::array<std::uint8_t, 14>, 7> control_modes{};
    std::array<std::int32_t, 4> stick_thresholds{};  // x low, x high, y low, y high
    std::array<std::int32_t, 10> brake_thresholds{};  // the last one must fit in an i8
    std::array<std::int32_t, 5> power_thresholds{};   // the last one must fit in an i8
    std::int32_t power_valid_limit = 0;
    std::int32_t brake_margin = 0;  // i8
    std::int32_t eb_debounce = 0;   // i8
    std::array<std::int32_t, 17> calibration{};  // mascon 0..5, brake 0..10
};

inline constexpr std::uint32_t kSynthControlModesVa = 0x47C980;
inline constexpr std::uint32_t kSynthJoystickRecordsVa = 0x47C9B8;
inline constexpr std::uint32_t kSynthCalibrationVa = 0x48C434;
inline constexpr std::array<std::uint32_t, 4> kSynthStickThresholdVas{0x43425F, 0x43426F, 0x434282,
                                                                      0x434292};
inline constexpr std::array<std::uint32_t, 10> kSynthBrakeThresholdVas{
    0x434442, 0x43445E, 0x434469, 0x434485, 0x4344A1, 0x4344BD, 0x4344D9, 0x4344F1, 0x43450D, 0x434527};
inline constexpr std::array<std::uint32_t, 5> kSynthPowerThresholdVas{0x43453E, 0x43455A, 0x434572,
                                                                      0x43458E, 0x4345A8};
inline constexpr std::uint32_t kSynthPowerValidLimitVa = 0x43431C;
inline constexpr std::uint32_t kSynthBrakeMarginVa = 0x43436E;
inline constexpr std::uint32_t kSynthEbDebounceVa = 0x4343D6;

// The descriptor tables of the string sheets: six bytes a cell (u16 sheet id, then col, row, w,
// h in tiles). The defaults name, at each table's address, the sheet it belongs to in the PC
// executable (0x513 at 0x47C778, 0x4FA at 0x47C584, 0x4FB at 0x47C664, 0x544 at 0x48BBB0,
// 0x54D at 0x48C584 and 0x48C58A, 0x53F at 0x486184 and 0x48618A, 0x50B at 0x47C538), with
// cell i at col i % 8, row 1 + i / 8, w 2 + i % 3, h 1. The same bytes are cells of the
// front-end tables.
struct SynthSheetCell {
    std::uint16_t sheet = 0;
    std::array<std::uint8_t, 4> rect{};
};
struct SynthSheetTable {
    std::uint32_t va = 0;
    std::vector<SynthSheetCell> cells;
};
std::vector<SynthSheetTable> default_sheet_tables();

struct SynthTrafficModel {
    std::vector<CarRecord> list_a;
    std::vector<CarRecord> list_b;
    std::uint32_t value = 0;
};

// Where build() put what the pointer tables point at.
struct SynthStageAddresses {
    std::uint32_t segments = 0;
    std::uint32_t track_classes = 0;
    std::array<std::uint32_t, kDifficultyCount> timetables{};
    std::uint32_t station_names = 0;  // the table of string addresses
    std::vector<std::uint32_t> station_name_strings;
    std::uint32_t course_events = 0;
    std::uint32_t limit_events = 0;
    std::uint32_t traffic_spawns = 0;
};

struct BuiltExe {
    BuiltPe pe;
    std::array<SynthStageAddresses, kStageCount> stages;
    std::array<std::uint32_t, kComNameCount> com_names{};
    std::array<std::uint32_t, kTrafficModelCount> car_lists_a{};
    std::array<std::uint32_t, kTrafficModelCount> car_lists_b{};
    SceneDataLayout scene;  // where the scene tables' pointed-at data went (synth_scene.hpp)
    std::vector<std::uint32_t> pointed;  // where each point_at's data went, in order
    std::uint32_t hud_pool = 0;  // where the HUD tables' rows and station lists went
    std::uint32_t front_pool = 0;  // where the front-end tables' option lists and dialog items went

    const Bytes& bytes() const { return pe.bytes; }
    BuiltExe& poke(std::uint32_t va, std::span<const std::uint8_t> data) {
        pe.poke(va, data);
        return *this;
    }
    BuiltExe& poke_u32(std::uint32_t va, std::uint32_t v) {
        pe.poke_u32(va, v);
        return *this;
    }
};

class SynthExe {
public:
    // Every stage loadable: one segment (COM 1 from station 0), two stations with the same
    // timetable in all difficulties, no events or spawns; COM names 1-15 "SYN01.COM" ..
    // "SYN15.COM" (0 has none); the traffic models empty.
    SynthExe();

    std::array<SynthStage, kStageCount> stages;
    std::array<std::optional<Bytes>, kComNameCount> com_names;
    std::array<std::array<std::int32_t, 4>, kModelSetRows> model_set_rows{};
    std::array<SynthTrafficModel, kTrafficModelCount> traffic_models;
    // The scene tables are written by write_scene_tables (synth_scene.hpp), with this many
    // piece sets per scenery variant in the pool.
    std::size_t scene_sets_per_variant = 40;
    // The HUD tables (synth_hud.hpp), written after the scene tables.
    SynthHudTables hud = SynthHudTables::sample();
    // The stage intro and weather tables (synth_stage_views.hpp); the chase models as words on
    // a Dreamcast image.
    SynthIntroTables intro = SynthIntroTables::sample();
    SynthWeatherTable weather = SynthWeatherTable::sample();
    // The front-end layout tables (synth_front.hpp), written before the sheet tables and the
    // HUD tables, which win where they share addresses.
    SynthFrontTables front = SynthFrontTables::sample();
    // The attract script, logo records, photographs and posters (synth_attract.hpp).
    SynthAttractTables attract = SynthAttractTables::sample();
    // The ending's closing rows, sets, words and staff lists (synth_ending.hpp).
    SynthEndingTables ending = SynthEndingTables::sample();
    // The attract opening's cards and the demo drive's caption places (synth_opening.hpp); the
    // opening's cars are traffic_models[kOpeningCarModel].list_a.
    SynthOpeningTables opening = SynthOpeningTables::sample();
    // The bonus game's HUD layout (synth_bonus.hpp).
    SynthBonusTables bonus = SynthBonusTables::sample();
    // Makes the image one converted from the Dreamcast release as far as the readers can tell:
    // an empty ".vtrdc" section after the others, and the cab HUD stack table stored as its
    // words at the function's address; the input readers then take their Dreamcast values.
    bool dreamcast_marker = false;
    // Puts the pool at the end of an enlarged .data (from kSynthDataEnd) instead of in .synth,
    // so that every table and what it points at lies in .rdata or .data, the sections a
    // Dreamcast map covers.
    bool pool_in_data = false;
    SynthInputTables input;
    std::vector<SynthSheetTable> sheet_tables = default_sheet_tables();

    SynthStage& stage(std::size_t s) { return stages.at(s); }

    // `data` placed in the pool after every other table, and its address written as a u32 at
    // `pointer_va` (in .text, .rdata or .data) before the raw writes; in the order given.
    SynthExe& point_at(std::uint32_t pointer_va, Bytes data);

    // Raw writes applied after the tables, in the order given; addresses must be backed.
    SynthExe& poke(std::uint32_t va, std::span<const std::uint8_t> bytes);
    SynthExe& poke_u32(std::uint32_t va, std::uint32_t v);

    BuiltExe build() const;
    Bytes bytes() const { return build().pe.bytes; }

private:
    std::vector<std::pair<std::uint32_t, Bytes>> pokes_;
    std::vector<std::pair<std::uint32_t, Bytes>> pointed_;
};

// The default timetable row of the synthetic stages: nine values, see synthetic_game.hpp for
// what they stand for.
TimetableRow timetable_row(std::int32_t time, std::int32_t position, std::int32_t leg_start,
                           std::int32_t stop_flag, std::int32_t brake_load,
                           std::int32_t home_signal, std::int32_t approach, std::int32_t spare,
                           std::int32_t forced_stop);

}  // namespace vantrel::testkit
