#pragma once
// Stage 0 of the synthetic game made drivable: one plain train for every train row, a
// starting time that a run can live on, a timetable with 6000 ticks between stations and the
// forced stop 40 m past the stop point, and a test driver that ends every leg standing within
// a metre of the stop point. Synthetic throughout: no value comes from the game.

#include <array>
#include <cstdint>

#include "vantrel/engine/drive.hpp"
#include "vantrel/engine/physics.hpp"
#include "vantrel/testkit/synth_exe.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"

namespace vantrel::testkit {

// A train that reaches about 60 km/h on power 3 within the first leg and stops from it on
// brake 4 in a few hundred metres.
engine::TrainRecord plain_train();

// A train's fifteen words in file order, as SynthDriveTables::train_table holds them.
std::array<float, 15> train_words(const engine::TrainRecord& t);

inline constexpr std::int16_t kDrivableStartSeconds = 300;

// The stage 0 timetable of every difficulty rewritten as described above.
void make_stage0_timetable_drivable(SynthExe& exe);

// distinct() with the plain train in every train row, kDrivableStartSeconds as the starting
// time, and rule members, block spacing, signal sets and aspects of ordinary sizes (the
// distinct values would end a run at once). The stage ranks stay above 3: no speed bands.
SynthDriveTables drivable_drive_tables();

// Both of the above written into `exe`, with the stage rank records agreeing with the
// front-end tables' select stages, which share their bytes: the front-end tables still load.
void make_stage0_drivable(SynthExe& exe);

// The stage rank records that are the select-stage table's bytes from 24 on, after raising
// every select stage's difficulty word (the stage's kind) to at least 4: no speed bands.
std::array<std::array<std::uint32_t, 8>, kSynthRuleStages> rank_records_over_select_stages(SynthFrontTables& front);

// Notches from the train's speed and its distance to the stop. It waits in PreDeparture (a
// power notch there is a false start), runs up to 15-16 m/s on power 3, and brakes along a
// 0.4 m/s² curve, with notches 1-8 by the deceleration the remaining distance needs.
engine::DriveInput test_driver(const engine::Drive& d);

}  // namespace vantrel::testkit
