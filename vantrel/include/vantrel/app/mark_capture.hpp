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

#include "vantrel/storage/marks/mark_graphics.hpp"
#include "vantrel/storage/marks/marks.hpp"

namespace vantrel::play {
class Run;
}

namespace vantrel::app {

class App;

// Where marks are made and what they print and draw with: tests put their own in.
struct MarkIo {
    // A new mark folder, its screenshot path into the slot (the home folder's marks by default).
    std::function<std::optional<IssueMark>(std::optional<std::filesystem::path>* slot, std::ostream& err)> new_mark;
    // The notice's text services (empty: the game's built-in fonts).
    std::function<std::expected<NoticeFont, std::string>()> fonts;
    std::ostream* err = nullptr;  // empty: standard error
};

// --- the steps, for any holder --------------------------------------------------------------

// Start of a redraw: the request flag is taken, and when it was set and no mark is pending, a
// new mark is made and the window asked for a screenshot (a request while one is pending is
// dropped; no folder, no mark).
void take_mark(std::optional<IssueMark>& pending, MarkGraphics* graphics, const MarkIo& io = {});
// End of a redraw: a pending mark is written once its screenshot was taken (at once without a
// window).
bool mark_ready(const std::optional<IssueMark>& pending, const MarkGraphics* graphics);
// Writes the mark with the notice text (every "{n}" the mark's number); a failure is
// "mark {n}: {error chain}" on the error stream, and the game goes on.
void save_mark(const IssueMark& mark, const MarkData& data, MarkGraphics* graphics, std::string_view notice,
               const MarkIo& io = {});

// Every "{n}" of the text replaced by the number.
std::string mark_notice_text(std::string_view text, std::uint32_t number);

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

// --- the play window ------------------------------------------------------------------------

// The record of a mark in the `play` command's window: the run's source alone.
MarkData run_mark_data(const play::Run& run, const MarkGraphics* graphics);
// The end-of-redraw step of the play window with its run.
void write_run_mark(std::optional<IssueMark>& pending, const play::Run& run, MarkGraphics* graphics,
                    const MarkIo& io = {});

}  // namespace vantrel::app
