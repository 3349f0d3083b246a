// Issue marks in any window: the request taken at the start of a redraw, the record gathered
// and written at its end once the screenshot was read back.

#include "vantrel/play/mark_capture.hpp"

#include <iostream>

#include <fmt/format.h>

#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/play/mark_state.hpp"
#include "vantrel/play/run.hpp"
#include "vantrel/storage/marks/notice_font.hpp"

namespace vantrel::app {

namespace {

std::ostream& err_of(const MarkIo& io) { return io.err ? *io.err : std::cerr; }

// The game's built-in font chain, kept alive by the notice's text services.
std::expected<NoticeFont, std::string> game_notice_font() {
    auto chain = locale::fonts();
    if (!chain) return std::unexpected(chain.error().short_form());
    const auto font = std::make_shared<const text::FontChain>(std::move(*chain));
    const NoticeFont over = notice_font(*font);
    return NoticeFont{[font, f = over.advance](char32_t ch, float size) { return f(ch, size); },
                      [font, f = over.rasterize](std::string_view s, std::size_t w, std::size_t h) { return f(s, w, h); }};
}

}  // namespace

// Makes one pass from left to right, so the inserted digits are not scanned again: "Mark {n}
// saved" with number 12 becomes "Mark 12 saved". A cut-off "{n" at the end is copied as it stands,
// because substr then returns fewer than three characters.
std::string mark_notice_text(std::string_view text, std::uint32_t number) {
    std::string out;
    const std::string n = std::to_string(number);
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 3) == "{n}") {
            out += n;
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

void take_mark(std::optional<IssueMark>& pending, MarkGraphics* graphics, const MarkIo& io) {
    // The request is taken before `pending` is looked at, so one that comes while a mark is still
    // pending starts no second mark and leaves the first in place.
    if (!take_mark_request() || pending) return;
    std::optional<std::filesystem::path> screenshot;
    pending = io.new_mark ? io.new_mark(&screenshot, err_of(io)) : create_mark_dir(&screenshot, err_of(io));
    // Without graphics no capture is asked for, and mark_ready then lets the mark through at once.
    if (pending && screenshot && graphics) graphics->request_mark_screenshot(std::move(*screenshot));
}

// False for an empty `pending`, which is what allows write_run_mark to dereference it after this
// check.
bool mark_ready(const std::optional<IssueMark>& pending, const MarkGraphics* graphics) {
    return pending && (!graphics || !graphics->mark_screenshot_waiting());
}

void save_mark(MarkWriters& writers, IssueMark mark, MarkData data, MarkGraphics* graphics, std::string_view notice,
               const MarkIo& io) {
    std::optional<MarkWriters::Fonts> fonts;
    // Fonts are passed on only when there are graphics to show a notice. The built-in chain goes
    // in as a function, so it is not loaded here.
    if (graphics) fonts = io.fonts ? io.fonts : MarkWriters::Fonts(game_notice_font);
    // The text has to be made before the next line moves `mark` away, since it needs the mark's
    // number.
    std::string text = mark_notice_text(notice, mark.number);
    writers.start(std::move(mark), std::move(data), std::move(fonts), std::move(text), io.err);
}

// Without graphics the notices are still collected, but none is shown.
void collect_marks(MarkWriters& writers, MarkGraphics* graphics) {
    writers.collect([graphics](const MarkWriters::Notice& n) {
        if (graphics) graphics->show_toast(n.picture, static_cast<float>(n.seconds));
    });
}

void finish_marks(MarkWriters& writers, MarkGraphics* graphics) {
    writers.finish([graphics](const MarkWriters::Notice& n) {
        if (graphics) graphics->show_toast(n.picture, static_cast<float>(n.seconds));
    });
}

// --- the play window ------------------------------------------------------------------------

MarkData run_mark_data(const play::Run& run, const MarkGraphics* graphics) {
    MarkData data;
    data.settings = run.setup.settings;
    data.replay = play::mark_inputs_script(run);
    data.screen = std::string(play::mark_phase_name(run));
    // A run without resources leaves the data directory at its default.
    if (run.resources) data.data_dir = mark_dir_of(run.resources->dirs.data);
    data.state = play::mark_state_table(run);
    data.window = play::mark_canvas_size(run, graphics);
    return data;
}

void write_run_mark(std::optional<IssueMark>& pending, MarkWriters& writers, const play::Run& run,
                    MarkGraphics* graphics, const MarkIo& io) {
    // Collecting comes before the readiness check, so notices of earlier marks are shown even on
    // calls that have no mark to save.
    collect_marks(writers, graphics);
    if (!mark_ready(pending, graphics)) return;
    IssueMark mark = std::move(*pending);
    // Moving the mark out leaves the optional engaged. The reset keeps the same mark from being
    // saved again on the next call and lets take_mark start a new one.
    pending.reset();
    save_mark(writers, std::move(mark), run_mark_data(run, graphics), graphics, run.mark_saved_text, io);
}

}  // namespace vantrel::app
