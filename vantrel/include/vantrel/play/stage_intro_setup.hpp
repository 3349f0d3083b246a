#pragma once
// A stage's intro in a run: its record read from the executable and installed, and its ticks.

#include <expected>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/play/stage_intro.hpp"

namespace vantrel::play {

class Run;

// The line a stage intro's start logs: the chase's station, train row and points ahead, or
// the fly-by's station, distance on, camera speed back and spawned car with its speed.
std::string stage_intro_line(std::uint64_t play_tick, const StageIntro& intro);

// Reads the run's stage's intro record; without one (stages 20 and above, among others)
// answers false and changes nothing. Otherwise hides every slot, stills the world view, logs
// the intro's line and installs the intro state.
std::expected<bool, Error> load_stage_intro_tables(Run& run);

// One tick of the run while its stage intro plays (`tick` already counted): the intro's step
// carried out on the drive, the scene, the sound and the layer; a skip is the horn or the ATS
// confirm pressed in the input of the previous tick. The done step raises `run_over`. A failed
// jump or scene swap ends the tick with its error.
std::expected<void, Error> stage_intro_tick(Run& run);

}  // namespace vantrel::play
