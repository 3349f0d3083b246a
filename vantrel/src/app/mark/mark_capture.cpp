// Issue marks in the game and `play` windows: the request taken at the start of a redraw, the
// record gathered and written at its end once the screenshot was read back.

#include "vantrel/app/mark_capture.hpp"

#include <iostream>
#include <tuple>

#include <fmt/format.h>

#include "vantrel/app/app.hpp"
#include "vantrel/english/locale/fonts.hpp"
#include "vantrel/storage/marks/notice_font.hpp"
#include "vantrel/play/mark_state.hpp"
#include "vantrel/play/run.hpp"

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

const play::Run* run_of(const App& app) {
    if (const auto* run = std::get_if<std::unique_ptr<play::Run>>(&app.state)) return run->get();
    return nullptr;
}

// The resources of the holder: the run's in `Play`, else the App's own.
const play::RunResources* holder_resources(const App& app) {
    if (const play::Run* run = run_of(app)) return run->resources.get();
    return app.resources ? &*app.resources : nullptr;
}

std::string attract_name(std::uint8_t phase) {
    static constexpr std::string_view names[] = {"picture", "attract", "leaving", "logo", "photo", "poster"};
    return fmt::format("attract_{}", phase >= 1 && phase <= 6 ? names[phase - 1] : std::string_view("attract"));
}

}  // namespace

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
    if (!take_mark_request() || pending) return;
    std::optional<std::filesystem::path> screenshot;
    pending = io.new_mark ? io.new_mark(&screenshot, err_of(io)) : create_mark_dir(&screenshot, err_of(io));
    if (pending && screenshot && graphics) graphics->request_mark_screenshot(std::move(*screenshot));
}

bool mark_ready(const std::optional<IssueMark>& pending, const MarkGraphics* graphics) {
    return pending && (!graphics || !graphics->mark_screenshot_waiting());
}

void save_mark(const IssueMark& mark, const MarkData& data, MarkGraphics* graphics, std::string_view notice,
               const MarkIo& io) {
    std::ostream& err = err_of(io);
    using Fonts = std::function<std::expected<NoticeFont, std::string>()>;
    const NoticeTarget target{io.fonts ? io.fonts : Fonts(game_notice_font),
                              [graphics](const NoticeImage& picture, double seconds) {
                                  graphics->show_toast(picture, static_cast<float>(seconds));
                              }};
    const std::string text = mark_notice_text(notice, mark.number);
    if (auto saved = save_issue_mark(mark, data, graphics ? &target : nullptr, text, err); !saved)
        err << fmt::format("mark {}: {}\n", mark.number, saved.error().short_form());
}

// --- the game window ------------------------------------------------------------------------

std::string mark_screen_name(const App& app) {
    static constexpr std::string_view names[] = {
        "language",     "attract",        "title",       "options",         "options_control", "options_value",
        "port_settings", "records",       "calibrate",   "exit_dialog",     "route_select",    "lever_check",
        "departure_board", "between_screens", "play",    "movie",           "quit"};
    if (const auto* attract = std::get_if<front::Attract>(&app.state)) return attract_name(attract->state);
    if (const play::Run* run = run_of(app)) return std::string(play::mark_phase_name(*run));
    return std::string(names[app.state.index()]);
}

MarkData app_mark_data(const App& app, const MarkGraphics* graphics) {
    const play::RunResources* res = holder_resources(app);
    const play::Run* run = run_of(app);

    // The session since start-up.
    MarkRun session;
    session.save.assign(app.start_settings.save.begin(), app.start_settings.save.end());
    if (res) session.inputs = res->recorder.write_script(0, app.app_tick, std::nullopt);
    session.tick = app.app_tick;
    session.settings = app.start_settings.settings;

    MarkData data;
    data.settings = app.options.settings;
    data.screen = mark_screen_name(app);
    if (res) data.data_dir = mark_dir_of(res->dirs.data);
    if (run) {
        data.state = play::mark_state_table(*run);
        data.window = play::mark_canvas_size(*run, graphics);
        data.replay = play::mark_inputs_script(*run);
    } else {
        toml::table ticks{{"app_tick", static_cast<std::int64_t>(app.app_tick)}};
        data.state = toml::table{{"ticks", std::move(ticks)}};
        MarkWindow& w = data.window;
        if (graphics) {
            std::tie(w.width, w.height) = graphics->mark_window_size();
            w.fullscreen = graphics->is_fullscreen();
        } else {
            w.width = app.options.size.width;
            w.height = app.options.size.height;
        }
        if (res) {
            w.ui_scale = static_cast<std::uint32_t>(res->layer.scale);
            w.canvas_width = static_cast<std::uint32_t>(res->layer.canvas_width());
            w.canvas_height = static_cast<std::uint32_t>(res->layer.canvas_height());
        }
    }
    // The session since start-up, beside the stage run when there is one to replay.
    data.session = std::move(session);
    return data;
}

MarkGraphics* holder_mark_graphics(App& app) {
    const play::RunResources* res = holder_resources(app);
    return res ? play::mark_graphics(res->graphics.get()) : nullptr;
}

void take_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io) { take_mark(app.pending_mark, graphics, io); }

void write_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io) {
    if (!mark_ready(app.pending_mark, graphics)) return;
    const IssueMark mark = std::move(*app.pending_mark);
    app.pending_mark.reset();
    save_mark(mark, app_mark_data(app, graphics), graphics, app.ui_strings.get("mark_saved"), io);
}

// --- the play window ------------------------------------------------------------------------

MarkData run_mark_data(const play::Run& run, const MarkGraphics* graphics) {
    MarkData data;
    data.settings = run.setup.settings;
    data.replay = play::mark_inputs_script(run);
    data.screen = std::string(play::mark_phase_name(run));
    if (run.resources) data.data_dir = mark_dir_of(run.resources->dirs.data);
    data.state = play::mark_state_table(run);
    data.window = play::mark_canvas_size(run, graphics);
    return data;
}

void write_run_mark(std::optional<IssueMark>& pending, const play::Run& run, MarkGraphics* graphics,
                    const MarkIo& io) {
    if (!mark_ready(pending, graphics)) return;
    const IssueMark mark = std::move(*pending);
    pending.reset();
    save_mark(mark, run_mark_data(run, graphics), graphics, run.mark_saved_text, io);
}

}  // namespace vantrel::app
