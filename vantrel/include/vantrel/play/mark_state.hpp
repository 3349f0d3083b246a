#pragma once
// What an issue mark taken during a stage run records of the run: the state table of mark.toml,
// the run source that replays the run from its start with the `play` command, and the window
// and canvas facts. All three only read the run.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/storage/config/toml.hpp"
#include "vantrel/storage/marks/marks.hpp"

namespace vantrel {
class MarkGraphics;
}

namespace vantrel::play {

class Run;
struct RunGraphics;

// The tables `ticks`, `run`, `train`, `camera` and `input` of the moment.
toml::table mark_state_table(const Run& run);

// The `play` command line that restarts the run, with the save and settings it started from and
// the inputs recorded since; none during an attract demo, the opening or a stage intro, or when
// the run's set-up allows no playback.
std::optional<MarkRun> mark_inputs_script(const Run& run);
// The command's words: "play", the stage, "--difficulty", "--keys", then "--station",
// "--speedometer" and "--global-tick" when they are not the defaults.
std::vector<std::string> mark_play_args(const Run& run);

// The window (the run's graphics, else the set-up's output size) and the run layer's canvas.
MarkWindow mark_canvas_size(const Run& run);
// The same with the window given (none: the set-up's output size, not full screen).
MarkWindow mark_canvas_size(const Run& run, const MarkGraphics* graphics);

// The screen name of a run, first match: "attract_demo", "attract_opening", "stage_intro",
// "ending", "bonus_game", "pause", "station_result", else "play".
std::string_view mark_phase_name(const Run& run);

// The window behind a run's graphics, as the issue marks use it; none without a window.
MarkGraphics* mark_graphics(const RunGraphics* graphics);

}  // namespace vantrel::play
