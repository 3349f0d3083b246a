#pragma once
// Issue marks in any window that presents frames: the request turned into a mark folder at the
// start of a redraw, the screenshot of the frame it presents, and the mark written once the
// screenshot is done, with a notice over the window; and the record of a mark in the `play`
// command's window, the run's source alone. The App's window adds its own record
// (app/mark_capture.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/storage/marks/mark_graphics.hpp"
#include "vantrel/storage/marks/mark_writer.hpp"
#include "vantrel/storage/marks/marks.hpp"

namespace vantrel::play {
class Run;
}

namespace vantrel::app {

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
// Starts writing the mark on a thread of its own, with the notice text (every "{n}" the mark's
// number); the notice is drawn for a mark taken in a window. A failure is
// "mark {n}: {error chain}" on the error stream, and the game goes on.
void save_mark(MarkWriters& writers, IssueMark mark, MarkData data, MarkGraphics* graphics, std::string_view notice,
               const MarkIo& io = {});
// The marks written since the last redraw: their lines onto the error stream, their notices
// over the window (none without one).
void collect_marks(MarkWriters& writers, MarkGraphics* graphics);
// Waits for the marks still being written, then collects them (the tests' step, and the end of
// a window).
void finish_marks(MarkWriters& writers, MarkGraphics* graphics);

// Every "{n}" of the text replaced by the number.
std::string mark_notice_text(std::string_view text, std::uint32_t number);

// --- the play window ------------------------------------------------------------------------

// The record of a mark in the `play` command's window: the run's source alone.
MarkData run_mark_data(const play::Run& run, const MarkGraphics* graphics);
// The end-of-redraw step of the play window with its run: the finished marks collected, then
// the pending one started once its screenshot was taken.
void write_run_mark(std::optional<IssueMark>& pending, MarkWriters& writers, const play::Run& run,
                    MarkGraphics* graphics, const MarkIo& io = {});

}  // namespace vantrel::app
