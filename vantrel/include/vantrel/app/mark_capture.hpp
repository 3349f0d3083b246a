#pragma once
// Issue marks taken in a game window: the request (F12 or the pad's View button) turned into a
// mark folder at the start of the next redraw, the screenshot of the frame that redraw presents,
// and the mark written at the end of the first redraw whose screenshot is done, with the screen's
// name, the state table, the sources that replay the moment and the window facts. A notice over
// the window says that it was saved.
//
// The game's frame loop calls `take_app_mark` at the start of every redraw (after the pacer has
// noted the frame) and `write_app_mark` at its end; the `play` window calls `take_mark` and
// `write_run_mark` with its own run.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/play/mark_capture.hpp"
#include "vantrel/storage/marks/mark_graphics.hpp"
#include "vantrel/storage/marks/marks.hpp"

namespace vantrel::app {

class App;

// --- the game window ------------------------------------------------------------------------

// The screen name of the App's state (a run's phase in `Play`).
std::string mark_screen_name(const App& app);
// What the mark records: the session since start-up and, in `Play`, the stage run when it can be
// replayed; the state table and canvas of the run in `Play`, else `ticks` = { `app_tick` } and
// the App's.
MarkData app_mark_data(const App& app, const MarkGraphics* graphics);
// The window of the holder's graphics (the run's in `Play`, else the App's); none without one.
MarkGraphics* holder_mark_graphics(App& app);

// The frame loop's two steps; `graphics` is the holder's.
void take_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io = {});
void write_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io = {});
inline void take_app_mark(App& app) { take_app_mark(app, holder_mark_graphics(app)); }
inline void write_app_mark(App& app) { write_app_mark(app, holder_mark_graphics(app)); }

}  // namespace vantrel::app
