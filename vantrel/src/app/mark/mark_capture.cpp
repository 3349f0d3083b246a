// Issue marks in the game window: the screen name and the record of the App's state.

#include "vantrel/app/mark_capture.hpp"

#include <iostream>
#include <tuple>

#include <fmt/format.h>

#include "vantrel/app/app.hpp"
#include "vantrel/play/mark_state.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::app {

namespace {

// Null in every state but the stage run, and also when the run's pointer is itself empty.
const play::Run* run_of(const App& app) {
    if (const auto* run = std::get_if<std::unique_ptr<play::Run>>(&app.state)) return run->get();
    return nullptr;
}

// The resources of the holder: the run's in `Play`, else the App's own.
const play::RunResources* holder_resources(const App& app) {
    // While a run exists its resources are the answer even if null; the App's own are not tried
    // then.
    if (const play::Run* run = run_of(app)) return run->resources.get();
    return app.resources ? &*app.resources : nullptr;
}

// Phases count from 1, so phase 4 reads `names[3]` and gives "attract_logo". A value outside 1 to
// 6 gives "attract_attract" instead of reading past the table.
std::string attract_name(std::uint8_t phase) {
    static constexpr std::string_view names[] = {"picture", "attract", "leaving", "logo", "photo", "poster"};
    return fmt::format("attract_{}", phase >= 1 && phase <= 6 ? names[phase - 1] : std::string_view("attract"));
}

}  // namespace

// --- the game window ------------------------------------------------------------------------

std::string mark_screen_name(const App& app) {
    // Indexed by the position of the alternative held in `app.state`: the order and number of
    // names must follow the variant's, and a new alternative needs its name at the same place. The
    // attract screen and a live run are answered before the table is read, with finer names.
    static constexpr std::string_view names[] = {
        "language",     "attract",        "title",       "options",         "options_control", "options_value",
        "port_settings", "records",       "calibrate",   "exit_dialog",     "route_select",    "lever_check",
        "departure_board", "between_screens", "play",    "movie",           "quit"};
    if (const auto* attract = std::get_if<front::Attract>(&app.state)) return attract_name(attract->state);
    if (const play::Run* run = run_of(app)) return std::string(play::mark_phase_name(*run));
    return std::string(names[app.state.index()]);
}

// Gathers two replays when a stage is running: the session from start-up and the run's own script.
// `graphics` may be null, and without resources the inputs and canvas fields keep their defaults.
MarkData app_mark_data(const App& app, const MarkGraphics* graphics) {
    const play::RunResources* res = holder_resources(app);
    const play::Run* run = run_of(app);

    // The session since start-up.
    MarkRun session;
    // The save and settings are those from start-up, not the current ones, because the recorded
    // inputs begin at tick 0 and have to meet the same starting state.
    session.save.assign(app.start_settings.save.begin(), app.start_settings.save.end());
    if (res) session.inputs = res->recorder.write_script(0, app.app_tick, std::nullopt);
    session.tick = app.app_tick;
    session.settings = app.start_settings.settings;
    // A session that began at the language prompt begins there again.
    if (app.options.first_run) session.args.push_back("--first-run");

    MarkData data;
    data.settings = app.options.settings;
    data.screen = mark_screen_name(app);
    if (res) data.data_dir = mark_dir_of(res->dirs.data);
    if (run) {
        data.state = play::mark_state_table(*run);
        data.window = play::mark_canvas_size(*run, graphics);
        data.replay = play::mark_inputs_script(*run);
    } else {
        // TOML integers are signed 64-bit, hence the cast.
        toml::table ticks{{"app_tick", static_cast<std::int64_t>(app.app_tick)}};
        data.state = toml::table{{"ticks", std::move(ticks)}};
        MarkWindow& w = data.window;
        if (graphics) {
            std::tie(w.width, w.height) = graphics->mark_window_size();
            w.fullscreen = graphics->is_fullscreen();
        } else {
            // Without graphics the size asked for in the options stands in for the real one.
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

// The mark stays in `app.pending_mark` after this, where `write_app_mark` looks for it.
void take_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io) { take_mark(app.pending_mark, graphics, io); }

// Earlier marks are collected on each call, even with nothing pending; a pending mark that is not
// ready yet is left for a later call.
void write_app_mark(App& app, MarkGraphics* graphics, const MarkIo& io) {
    collect_marks(app.mark_writers, graphics);
    if (!mark_ready(app.pending_mark, graphics)) return;
    IssueMark mark = std::move(*app.pending_mark);
    // Moving out of an optional leaves it engaged, so without the reset the next call would find
    // the emptied mark still pending.
    app.pending_mark.reset();
    save_mark(app.mark_writers, std::move(mark), app_mark_data(app, graphics), graphics,
              app.ui_strings.get("mark_saved"), io);
}

}  // namespace vantrel::app
