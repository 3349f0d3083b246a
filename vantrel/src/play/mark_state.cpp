// The issue mark's view of a run: its state table, the `play` command that replays it and its
// window facts.

#include "vantrel/play/mark_state.hpp"

#include <chrono>
#include <tuple>

#include "vantrel/storage/marks/mark_graphics.hpp"
#include "vantrel/play/run.hpp"

namespace vantrel::play {

namespace {

// TOML integers are signed 64-bit, so unsigned ticks and indices are cast here; a count above the
// signed maximum would come out negative.
std::int64_t wide(std::uint64_t v) { return static_cast<std::int64_t>(v); }
double wide(float v) { return static_cast<double>(v); }

// An unknown view falls back to "Cab", so the table has a world name for every value.
std::string_view world_name(std::uint8_t view) {
    switch (view) {
    case world_view::cab: return "Cab";
    case world_view::still: return "Hidden";
    case world_view::station_result: return "ResultReplay";
    default: return "Cab";
    }
}

// An index without a name gives "?", so the state table can ask for station + 1 without first
// checking that there is such a station.
std::string station_text(const engine::Drive& drive, std::uint64_t index) {
    const auto name = drive.station_name(index);
    return name ? std::string(*name) : std::string("?");
}

// The cab camera's two points at the drive's position, the eye at the scene's eye height; the
// origin for a drive whose route cannot place the position (no segments, or past its points),
// where the track would stop the program.
std::pair<Vec3, Vec3> camera_points(const engine::Drive& drive, float eye_height) {
    const Route& route = drive.route;
    if (route.segments.empty()) return {};
    const std::uint64_t first = route.segments[0].first;
    // The index and the segment's first slot are each checked alone before they are added, so the
    // sum cannot wrap round and pass the last test. The pose needs slots up to two past the
    // position: with first 10 and index 5, slot 17 must exist, so the route needs at least 18
    // slots.
    const std::uint64_t index = drive.pos.engine_index;
    if (index >= route.slots.size() || first >= route.slots.size() || first + index + 2 >= route.slots.size())
        return {};
    const TrackPose pose = track_point_at(route, index, drive.pos.t, eye_height);
    return {pose.position, pose.ahead};
}

toml::array point(const Vec3& v) { return toml::array{wide(v.x), wide(v.y), wide(v.z)}; }

std::string hint_text(const input::Input& in) {
    if (!in.is_hybrid()) return "none (hybrid_input off)";
    return in.hint_device() == hybrid::Device::Pad ? "pad" : "keyboard";
}

// The first source that applies decides: injected input, then the hybrid slot, then the primary
// pad. In hybrid mode the primary pad is not consulted, even when the hybrid slot is empty.
bool pad_connected(const input::Input& in) {
    if (in.injected) return !in.injected->is_no_pad();
    if (in.is_hybrid()) return in.hybrid_slot && in.hybrid_slot->state == gamepad::SlotState::Active;
    return in.primary && in.primary->state == gamepad::SlotState::Active;
}

}  // namespace

// Fills five sub-tables and moves them into the result at the end. What the run lacks is left out
// as a key, not written as a blank: without a drive there is no station, speed or camera point,
// while the power and brake notches are still given.
toml::table mark_state_table(const Run& run) {
    const RunSetup& setup = run.setup;
    toml::table ticks;
    ticks.insert_or_assign("play_tick", wide(run.play_tick));
    // Present only for a run started at an App tick: an offset of 500 and 20 ticks played give
    // 520.
    if (run.tick_offset) ticks.insert_or_assign("app_tick", wide(*run.tick_offset + run.play_tick));
    // The part of a tick owed, in single precision.
    const float owed = std::chrono::duration<float>(run.frame_clock.tick_accumulator).count();
    // The owed time as a fraction of a 0.033 s tick, so 0.0165 s owed gives 0.5. It is not
    // clamped.
    ticks.insert_or_assign("frame_alpha", wide(owed / 0.033f));

    toml::table table;
    toml::table run_t{
        {"stage", wide(setup.stage)},
        {"difficulty", wide(setup.difficulty)},
        {"variant", setup.variant},
        {"start_station", wide(setup.station)},
        {"paused", run.flow_state() == 3},
        {"world", std::string(world_name(run.world_view))},
    };
    toml::table train;
    toml::table camera{{"view", std::string(world_name(run.world_view))}};
    toml::table input{{"control_mode", static_cast<std::int64_t>(setup.control_mode)}};
    if (run.resources) {
        input.insert_or_assign("hint_device", hint_text(run.resources->input));
        input.insert_or_assign("pad_connected", pad_connected(run.resources->input));
    }
    // Everything in this block reads the drive. The keys are added to tables begun above, so the
    // block must run before those tables are moved.
    if (run.drive) {
        const engine::Drive& d = *run.drive;
        ticks.insert_or_assign("drive_tick", wide(d.raw_tick));
        ticks.insert_or_assign("global_tick", static_cast<std::int64_t>(d.global_tick));
        const std::uint64_t station = d.rules.station_index;
        run_t.insert_or_assign("route", loaded_route_name(d));
        run_t.insert_or_assign("station", wide(station));
        run_t.insert_or_assign("station_name", station_text(d, station));
        run_t.insert_or_assign("next_station", wide(station + 1));
        run_t.insert_or_assign("next_station_name", station_text(d, station + 1));
        run_t.insert_or_assign("phase", std::string(engine::to_string(d.phase())));
        run_t.insert_or_assign("remaining_s", static_cast<std::int64_t>(d.rules.remaining_time));
        run_t.insert_or_assign("continues", static_cast<std::int64_t>(d.rules.continues));

        // Each engine index counts for an eighth of a unit and t is added as it stands: index 12
        // with t 0.05 gives 1.55 units, written below as 15.5 for route_m.
        const float units = static_cast<float>(d.pos.engine_index) * 0.125f + d.pos.t;
        train.insert_or_assign("engine_index", wide(d.pos.engine_index));
        train.insert_or_assign("t", wide(d.pos.t));
        train.insert_or_assign("route_units", wide(units));
        train.insert_or_assign("route_m", wide(units * 10.0f));
        // Metres per second to km/h, multiplied in double and rounded to float before it is
        // widened again: a speed of 20 gives 72.
        train.insert_or_assign("speed_kmh", wide(static_cast<float>(static_cast<double>(d.physics.speed) * 3.6)));
        train.insert_or_assign("dist_to_stop_m", wide(d.rules.dist_to_stop));
        train.insert_or_assign("gradient", wide(d.gradient));

        const auto [eye, target] = camera_points(d, run.scene ? run.scene->eye_height : 0.0f);
        camera.insert_or_assign("eye", point(eye));
        camera.insert_or_assign("target", point(target));
    }
    train.insert_or_assign("power", static_cast<std::int64_t>(run.drive_input.power_notch()));
    train.insert_or_assign("brake", static_cast<std::int64_t>(run.drive_input.brake_notch()));

    // The sub-tables are empty after these moves; a new key has to be inserted above this point.
    table.insert_or_assign("ticks", std::move(ticks));
    table.insert_or_assign("run", std::move(run_t));
    table.insert_or_assign("train", std::move(train));
    table.insert_or_assign("camera", std::move(camera));
    table.insert_or_assign("input", std::move(input));
    return table;
}

// Builds the command line that replays the run. Station 0, an unset speedometer and a starting
// tick of 0 are left out. Stage 2, difficulty 1, control mode 0 and station 3 give "play 2
// --difficulty 1 --keys 0 --station 3".
std::vector<std::string> mark_play_args(const Run& run) {
    const RunSetup& s = run.setup;
    std::vector<std::string> args = {"play",    std::to_string(s.stage), "--difficulty", std::to_string(s.difficulty),
                                     "--keys", std::to_string(s.control_mode)};
    if (s.station != 0) {
        args.push_back("--station");
        args.push_back(std::to_string(s.station));
    }
    if (s.speedometer) {
        args.push_back("--speedometer");
        args.push_back(std::to_string(*s.speedometer));
    }
    // The run's starting global tick: the App tick it started at, or the command's own.
    if (const std::uint64_t start = run.tick_offset.value_or(0); start != 0) {
        args.push_back("--global-tick");
        args.push_back(std::to_string(start));
    }
    return args;
}

// Gives nothing for a demo, an opening, an intro or a run whose playback setting does not allow
// it. Without resources the rest is still filled in, with no recorded inputs.
std::optional<MarkRun> mark_inputs_script(const Run& run) {
    if (run.demo || run.opening || run.intro || !run.setup.playback.allow()) return std::nullopt;
    MarkRun source;
    source.args = mark_play_args(run);
    source.save.assign(run.start_settings.save.begin(), run.start_settings.save.end());
    // The same starting tick that mark_play_args passes as --global-tick, so the script's ticks
    // and the replaying command count from one origin. A run from 500 with 20 ticks played asks
    // for 500 to 520.
    const std::uint64_t from = run.tick_offset.value_or(0);
    std::optional<script::DeviceHint> hint;
    // A hint is handed on only for a run with an App tick and a fixed device; Follow leaves it
    // empty.
    if (run.tick_offset && run.start_settings.hint != input::HintDevice::Follow)
        hint = run.start_settings.hint == input::HintDevice::Pad ? script::DeviceHint::Pad : script::DeviceHint::Keyboard;
    if (run.resources) source.inputs = run.resources->recorder.write_script(from, from + run.play_tick, hint);
    source.tick = run.play_tick;
    source.settings = run.start_settings.settings;
    return source;
}

// Looks up the window behind the run's graphics; without resources the other overload gets null
// and keeps the configured size.
MarkWindow mark_canvas_size(const Run& run) {
    return mark_canvas_size(run, run.resources ? mark_graphics(run.resources->graphics.get()) : nullptr);
}

MarkWindow mark_canvas_size(const Run& run, const MarkGraphics* graphics) {
    MarkWindow w;
    // The configured output size comes first and is replaced by the real window's size when there
    // is one. The canvas figures come from the sprite layer and keep their defaults without
    // resources.
    w.width = run.setup.output_size.width;
    w.height = run.setup.output_size.height;
    if (graphics) {
        std::tie(w.width, w.height) = graphics->mark_window_size();
        w.fullscreen = graphics->is_fullscreen();
    }
    if (run.resources) {
        const sprites::SpriteLayer& layer = run.resources->layer;
        w.ui_scale = static_cast<std::uint32_t>(layer.scale);
        w.canvas_width = static_cast<std::uint32_t>(layer.canvas_width());
        w.canvas_height = static_cast<std::uint32_t>(layer.canvas_height());
    }
    return w;
}

// The first match wins, so the order matters: the attract modes, the intro and the ending hide a
// pause, and a paused bonus game still reads "bonus_game".
std::string_view mark_phase_name(const Run& run) {
    if (run.demo) return "attract_demo";
    if (run.opening) return "attract_opening";
    if (run.intro) return "stage_intro";
    if (run.ending) return "ending";
    if (run.drive && run.drive->mode) return "bonus_game";
    if (run.flow_state() == 3) return "pause";
    if (run.world_view == world_view::station_result) return "station_result";
    return "play";
}

}  // namespace vantrel::play
