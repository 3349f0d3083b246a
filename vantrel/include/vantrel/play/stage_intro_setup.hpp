#pragma once
// The start of a stage's intro: its record read from the executable and installed in the run.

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

}  // namespace vantrel::play
