// One logic tick of a run: the mode machine (attract demo drive, pause menu, or driving with
// the post-run screens after a stop), then the rumble pulse and the sound-log line. The
// drive takes the input polled at the end of the previous tick; its events reach the stage
// cues, the event log, the replay segments, the HUD and the flow, in this order.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "vantrel/play/run.hpp"

#include "vantrel/play/opening.hpp"
#include "vantrel/play/stage_intro_setup.hpp"
#include "vantrel/input/rumble/rumble.hpp"
#include "vantrel/english/subtitles/subtitles.hpp"

namespace vantrel::play {

namespace {

constexpr std::uint32_t kPasteBackdrop = 0x70707000;
constexpr std::array<std::int16_t, 12> kDemoCategoryArt = {772, 773, 772, 773, 772, 773, 774, 775, 772, 773, 772, 773};

// Fills one slot for a fixed picture. Clearing the rect drops any rectangle left by earlier art,
// and keep is set because tick_hud clears the layer later in the same tick.
void show(sprites::SpriteLayer& layer, std::size_t n, std::int16_t x, std::int16_t y, std::int16_t art,
          std::uint8_t pal, std::uint8_t layer_index) {
    sprites::Slot& s = layer.slots[n];
    s.x = x;
    s.y = y;
    s.tbl = art;
    s.rect = {};
    s.pal = pal;
    s.layer = layer_index;
    s.keep = true;
}

// Swaps only the art of a slot; position, palette and layer stay as they were.
void set_art(sprites::SpriteLayer& layer, std::size_t n, std::int16_t art) {
    sprites::Slot& s = layer.slots[n];
    s.tbl = art;
    s.rect = {};
    s.keep = true;
}

// The slots of the run's yes/no dialog.
constexpr std::size_t kDialogFirstSlot = 135, kDialogLastSlot = 144;

// Resets the slots to their defaults. With spare_dialog, slots 135 to 144, both included, are left
// alone so that an open yes/no dialog stays on screen.
void hide_all(sprites::SpriteLayer& layer, bool spare_dialog) {
    for (std::size_t n = 0; n < layer.slots.size(); ++n) {
        if (spare_dialog && n >= kDialogFirstSlot && n <= kDialogLastSlot) continue;
        layer.slots[n] = sprites::Slot{};
    }
}

// Multiplies in double and rounds to float once; 20 metres a second gives 72.
float kmh(float metres_per_second) { return static_cast<float>(static_cast<double>(metres_per_second) * 3.6); }

template <class T>
bool holds(const front::PostRunState& s) {
    return std::holds_alternative<T>(s);
}

}  // namespace

// Maps the flow's state to the screen number the rest of the tick tests: 3 selects the pause tick,
// and 2 to 8 are the screens on which tick_hud draws the driving HUD. The final 15 takes the
// remaining states and equals what flow_state returns without a flow.
std::uint8_t flow_screen(const front::PostRunState& state) {
    namespace st = front::post_run_state;
    return std::visit(
        [](const auto& s) -> std::uint8_t {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, st::Watching>) return 2;
            else if constexpr (std::is_same_v<S, st::Paused>) return 3;
            else if constexpr (std::is_same_v<S, st::Result>) return 4;
            else if constexpr (std::is_same_v<S, st::ResultDone> || std::is_same_v<S, st::ContinueWait>) return 5;
            // The prompt's last second, once chosen or run out, is a state of its own.
            else if constexpr (std::is_same_v<S, st::Continue>) return s.prompt.counter > 0 ? 6 : 7;
            else if constexpr (std::is_same_v<S, st::StageOver>) return 8;
            else if constexpr (std::is_same_v<S, st::Tally>) return 9;
            else if constexpr (std::is_same_v<S, st::AskRecord>) return 10;
            else if constexpr (std::is_same_v<S, st::TallyDone>) return 11;
            else if constexpr (std::is_same_v<S, st::Ranking>) return 12;
            else if constexpr (std::is_same_v<S, st::RunEnd>) return 13;
            else if constexpr (std::is_same_v<S, st::Closing>) return 14;
            else return 15;
        },
        state);
}

// Runs the motors for a fixed number of ticks after a jolt. A new pulse restarts the hold even
// while an earlier one is still running.
rumble::MotorLevels RumblePulse::step(const rumble::RumbleLevels& levels, std::uint8_t level, bool allowed,
                                      bool pulse) {
    const rumble::MotorLevels strength = rumble::jolt_rumble(levels, level);
    // Being disallowed, or a level with no strength in either motor, wipes the stored pulse, so a
    // jolt cut short by the pause menu does not resume afterwards.
    if (!allowed || (strength.strong <= 0 && strength.weak <= 0)) {
        *this = RumblePulse{};
        return {};
    }
    if (pulse) {
        // The strengths are stored with the pulse, so a change of level while it runs does not
        // alter it unless the new level is silent.
        strong = strength.strong;
        weak = strength.weak;
        // The current tick already counts as one: a hold of 5 ticks stores 4, and the countdown
        // below plays those four more.
        hold = rumble::jolt_hold_ticks(levels) - 1;
        return strength;
    }
    if (hold == 0) return {};
    --hold;
    return {strong, weak};
}

// Compares by value with the previous tick's events, so an event that stays up over several ticks
// is logged once, on the tick it appears. It is logged again if it goes away for a tick and
// returns.
std::string new_event_lines(std::span<const engine::DriveEvent> previous, std::span<const engine::DriveEvent> now,
                            std::uint32_t global_tick) {
    std::string out;
    for (const engine::DriveEvent& e : now)
        if (std::find(previous.begin(), previous.end(), e) == previous.end())
            out += fmt::format("[{}] {}\n", global_tick, engine::debug_text(e));
    return out;
}

// The time left is held by the result states alone; in the others the empty value goes to the HUD
// as no time override.
std::optional<std::int32_t> flow_panel_time(const front::PostRunState& state) {
    namespace st = front::post_run_state;
    if (const auto* r = std::get_if<st::Result>(&state)) return r->screen.remaining;
    if (const auto* d = std::get_if<st::ResultDone>(&state)) return d->remaining;
    return std::nullopt;
}

std::uint8_t Run::flow_state() const { return post_run ? flow_screen(post_run->state()) : 15; }

// Copies what the HUD needs out of the drive, so the HUD works from values taken at a single
// moment, after the drive step.
hud::DriveView drive_snapshot(const engine::Drive& d) {
    const engine::RulesState& r = d.rules;
    hud::DriveView v;
    v.raw_phase = r.phase;
    v.phase = d.phase();
    // Capped at 19, so the HUD never gets a higher station index than that, however far the rules
    // count.
    v.station = std::min<std::uint64_t>(r.station_index, 19);
    v.tallies = r.stats;
    v.continues = r.continues;
    v.clock = r.stage_clock;
    v.scheduled = r.sched_arrival;
    v.remaining = r.remaining_time;
    v.remaining2 = r.shown_remaining;
    v.pending = r.pending_time;
    v.pending2 = r.pending_time;
    v.dist_to_stop = r.dist_to_stop;
    v.dist_to_stop_r = r.dist_to_stop_r;
    v.progress = r.odometer;
    v.speed = kmh(d.physics.speed);
    v.power = r.power_notch;
    v.brake = r.brake_notch;
    v.slope = d.gradient;
    v.early_acc = r.early_acc;
    // After the last row there is no next one: with 5 rows and station index 4, next is 5 and the
    // value becomes 0.
    const std::size_t next = static_cast<std::size_t>(r.station_index) + 1;
    v.next_row_value = next < r.timetable.size() ? r.timetable[next][4] : 0;
    v.next_stop = r.target_stops ? 1 : 0;
    v.final_station = r.final_station ? 1 : 0;
    v.ready = r.dep_done ? 1 : 0;
    v.running = d.is_running() ? 1 : 0;
    v.hide = r.signal_hide ? 1 : 0;
    v.aspect = r.aspect;
    v.ats_state = r.ats_state;
    v.bonus = d.mode ? 1 : 0;
    // The coupling state is copied only during the coupling phase; at other times the view keeps
    // its default.
    if (d.phase() == engine::DrivePhase::Coupling) {
        v.coupling.state = r.coupling.kind;
    }
    v.stop_flags.reserve(r.timetable.size());
    // One flag per timetable row, in row order, true where the row's third column is 1.
    for (const TimetableRow& row : r.timetable) v.stop_flags.push_back(row[2] == 1);
    v.results = r.stop_results;
    v.countdown = {r.dep_counter, r.dep_offset};
    v.navigator = engine::navigator_view(d);
    return v;
}

// Gathers what the post-run flow needs for judging a stop. The per-stage figures are looked up by
// stage and difficulty through the helper below.
front::PostRunView post_run_view(const engine::Drive& d, std::uint8_t replay_state) {
    const engine::RulesState& r = d.rules;
    const auto at = [&](const engine::StageDifficultyTable& t) { return static_cast<std::int32_t>(t.at(r.stage, r.difficulty)); };
    // The size check comes first, so a stage beyond the table counts as not capped instead of
    // being read out of bounds; route_class below falls back to 0 in the same case.
    const bool capped = r.stage < r.tables.stage_kind.size() && r.tables.stage_kind[r.stage] == 1;
    front::PostRunView v;
    v.route = r.stage;
    v.station.route = r.stage;
    v.station.timing_s = r.dist_to_stop_r;
    v.station.allowance_s = at(r.tables.stop_tolerance_m);
    v.station.stop_error_m = r.dist_to_stop;
    v.station.eb_s = 10;
    v.station.overrun_factor = at(r.tables.overrun_seconds_per_m);
    v.station.exact_bonus_s = at(r.tables.exact_stop_seconds);
    // On a capped stage this stays false whatever the tick count says.
    v.station.eb_used = !capped && r.eb_ticks_approach >= 1;
    v.station.repowered = r.repower >= 1;
    v.station.capped = capped;
    v.station.exact_allowed = r.station_index < r.stop_results.size() && r.stop_results[r.station_index] != 0;
    // Added in 64 bits and narrowed only after the clamp: 990 with 20 pending gives 999, and 5
    // with minus 8 pending gives 0.
    v.time_left_s = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{r.remaining_time} + r.pending_time, 0, 999));
    const engine::Rating rating = r.rating();
    v.rating = {rating.timing, rating.control, rating.stopping, rating.safety, rating.smoothness};
    v.result_value = r.continues;
    v.route_class = r.stage < r.tables.stage_kind.size() ? static_cast<std::int32_t>(r.tables.stage_kind[r.stage]) : 0;
    v.result_delay = r.arrival_record.delay;
    v.phase = static_cast<std::uint8_t>(d.phase());
    v.replay_state = replay_state;
    // Requires a loaded drive outside the bonus mode, in raw phase 7, and not at the final
    // station.
    v.can_continue = !d.mode && d.loaded && r.phase == 7 && !r.final_station;
    // Either of the two waits is enough to hold the flow.
    v.hold = d.restart_wait.set || d.continue_wait.set;
    return v;
}

// Runs exactly one mode per tick, with the demo ahead of the ending, the opening, the intro, the
// pause and the drive. The lambda lets a mode return early, even with an error, while the rumble
// and the sound log below still run; the mode's result is handed back last.
std::expected<void, Error> Run::tick() {
    std::expected<void, Error> result = [&]() -> std::expected<void, Error> {
        // Anchors are this tick's: only a redraw of the flow puts the saved ones back.
        sprites::SpriteLayer& layer = resources->layer;
        // Copied before the fill, since the pause and a newly opened pause menu run no HUD step
        // that would set the anchors again.
        const auto saved = layer.anchors;
        layer.anchors.fill(0);

        if (demo) return demo_tick();
        if (ending) return ending_tick(*this);
        if (opening) return opening_tick(*this);
        // Ending and opening ticks return above this line and so do not count here; demo_tick does
        // its own counting.
        ++play_tick;
        if (intro) return stage_intro_tick(*this);
        if (flow_state() == 3) return pause_tick(saved);
        return driving_tick(saved);
    }();

    // The rumble pulse.
    std::optional<sound::Sound>& sound = resources->sound;
    const bool pulse = sound && sound->take_cue_count() != 0;
    // Evaluated after the mode has run, so a pause menu opened or a run ended in this very tick
    // stops the motors at once.
    const bool allowed = focused && !run_over && flow_state() != 3 && !demo && !ending && !opening && !intro;
    const rumble::MotorLevels out = rumble_pulse.step(rumble, rumble_level, allowed, pulse);
    resources->input.set_rumble(out.strong, out.weak);
    rumble_output = out;

    if (sound && drive) {
        // With an offset the log follows play_tick, otherwise the drive's raw tick.
        const std::uint64_t value = tick_offset ? play_tick + *tick_offset : drive->raw_tick;
        sound->write_sound_log_line(static_cast<std::uint32_t>(value), drive->global_tick);
    }
    return result;
}

// Drives the attract demo: ends the run on the confirm button or when the demo reaches its limit,
// otherwise steps the drive, its sound and the overlay pictures.
std::expected<void, Error> Run::demo_tick() {
    ++play_tick;
    // The state is taken out of the run and put back at both exits, so code called in between sees
    // no demo. A new return must restore it too, or the next tick would pick another mode.
    AttractDemoState state = *demo;
    demo.reset();
    engine::Drive& d = *drive;
    std::optional<sound::Sound>& sound = resources->sound;
    sprites::SpriteLayer& layer = resources->layer;

    const bool button = buttons.confirm != 0;
    if (button || (d.demo && d.demo->tick >= d.demo->limit())) {
        if (sound) {
            sound->system().stop_all();
            sound->flush();
        }
        run_over = true;
        // Set for the button only, which tells a player's interruption from a demo that simply ran
        // out.
        if (button) state.ended_by_button = 1;
        demo = state;
        return {};
    }

    // Captured before the drive moves, because tick_stage gets both the state before the tick and
    // the drive after it.
    const audio::CueSnapshot snapshot = audio::CueSnapshot::capture(d);
    engine::TickOutput out = d.tick(engine::DriveInput{});
    if (scene) {
        scene->traffic = d.traffic_poses(1.0f);
        scene->variant = d.traffic.traffic_state;
    }
    if (sound) {
        sound->push_events(out.events);
        sound->tick_stage(d, snapshot, d.demo ? d.demo->last_input.horn_held : 0, 0);
    }
    if ((state.demo_number & 1) != 0 && d.demo && d.demo->tick == 201) hud->clocks_on = true;
    interpolate_between_ticks = true;
    events = std::move(out.events);
    record_inputs();

    // A cycle of 120 ticks in four steps of 30, with slots 6 and 8 taking turns. At tick 75 the
    // step is 75 / 30 = 2, so slot 8 gets art 603; at tick 90 it goes to -1.
    switch ((state.tick / 30) % 4) {
    case 0: set_art(layer, 6, 602); break;
    case 1: set_art(layer, 6, -1); break;
    case 2: set_art(layer, 8, 603); break;
    default: set_art(layer, 8, -1); break;
    }
    show(layer, 38, state.positions[0][0], state.positions[0][1], 291, 4, 3);
    if (state.demo_number == 0) {
        const audio::StageSound* cues = sound ? sound->stage() : nullptr;
        // The remainder keeps the index inside the 12 entries of the art table: stage 14 uses
        // entry 2. Without stage sound entry 0 is used.
        const std::uint64_t category = cues ? cues->record.stage % 12 : 0;
        show(layer, 7, state.positions[1][0], state.positions[1][1], kDemoCategoryArt[category], 11, 3);
    }
    tick_hud({});
    state.tick += 1;
    demo = state;
    return {};
}

// Steps the pause menu while the drive stands still. Neither the drive nor tick_hud runs here, so
// the HUD stays as last drawn and only the flow is redrawn over it.
std::expected<void, Error> Run::pause_tick(const std::array<sprites::Anchor, sprites::layer_slots>& saved) {
    front::SoundCodes sounds;
    const front::MenuInput input = buttons;
    if (!scene_ahead) scene_job_for_station(0, {});
    std::optional<front::PauseChoice> choice;
    if (flow_state() == 3) choice = post_run->step_pause_menu(input, sounds);
    record_inputs();
    if (choice) {
        // A choice that fails leaves before the sounds and the redraw.
        if (auto done = on_pause_choice(*choice); !done) return done;
    }
    play_ui_sounds(sounds);
    redraw_flow(saved);
    return {};
}

// Performs one driving step, then hands its outcome to the sound, the replay, the post-run flow,
// the scene, the weather and the HUD. The drive must move first, since everything after it reads
// its new state.
std::expected<void, Error> Run::driving_tick(const std::array<sprites::Anchor, sprites::layer_slots>& saved) {
    engine::Drive& d = *drive;
    input::Input& in = resources->input;
    std::optional<sound::Sound>& sound = resources->sound;
    front::SoundCodes sounds;

    // 2. The pause menu opens instead of a drive step.
    if (d.last_rules_code == 255 &&
        post_run->open_pause_menu(buttons, static_cast<std::uint8_t>(d.phase()), sounds)) {
        // The lever positions are remembered as they stood when the menu opened.
        pause_levers = {in.power(), in.brake()};
        if (sound) {
            sound->set_paused(1);
            sound->flush();
        }
        record_inputs();
        // The flow is already on the pause screen here, so plain sounds take the direct path in
        // play_ui_sounds.
        play_ui_sounds(sounds);
        redraw_flow(saved);
        return {};
    }

    // 3-9. The drive step.
    const float speed_before = d.physics.speed;
    const audio::CueSnapshot snapshot = audio::CueSnapshot::capture(d);
    d.suppress_forced_brake = in.analog_levers();
    // A copy, so the horn and confirm flags used further down belong to the input this step was
    // driven with, not to the one read for the next tick.
    const engine::DriveInput used = drive_input;
    engine::TickOutput out = d.tick(used);
    const bool segment_changed = out.loaded_now;
    if (scene) {
        scene->traffic = d.traffic_poses(1.0f);
        scene->variant = d.traffic.traffic_state;
    }
    if (sound) {
        sound->push_events(out.events);
        sound->tick_stage(d, snapshot, used.horn_held(), out.restart ? 1 : 0);
    }
    // A newly loaded segment has no matching previous position, so frames must not be blended
    // across the change.
    interpolate_between_ticks = !segment_changed;
    if (segment_changed || out.brake_forced) in.release_software_levers();

    // 10. Events not seen in the previous tick.
    if (const std::string lines = new_event_lines(events, out.events, d.global_tick); !lines.empty())
        std::fputs(lines.c_str(), stderr);

    // 11-12. Replay segments at stations.
    if (record_pending) {
        // Checked before this tick's passing is looked at, so a start put off below happens one
        // tick later and not at once.
        record_pending = false;
        begin_recording(static_cast<std::int32_t>(d.rules.station_index), 1);
    }
    const bool passed = std::any_of(out.events.begin(), out.events.end(),
                                    [](const engine::DriveEvent& e) { return e.is<engine::DriveEvent::StationPassed>(); });
    if (passed) {
        note_station_passed();
        // A rules code of 0 on the passing tick postpones the new segment to the next tick.
        if (d.last_rules_code != 0) begin_recording(static_cast<std::int32_t>(d.rules.station_index), 1);
        else record_pending = true;
    }

    // 13-17. The HUD bytes, the events kept, the input of the next tick.
    const HudTickBytes hud_bytes{segment_changed, used.horn_held(), used.ats_confirm()};
    // Below zero means no jolt, so a jolt of strength 0 still counts. With several in one tick the
    // last one wins.
    float jolt = -1;
    for (const engine::DriveEvent& e : out.events)
        if (const auto* c = std::get_if<engine::DriveEvent::Coupling>(&e.variant());
            c && c->cue.kind == engine::CouplingCue::Kind::Jolt)
            jolt = c->cue.strength;
    // Replaced only now, because the event log above compares against the previous tick's events.
    // out.events must not be read after the move.
    events = std::move(out.events);
    record_inputs();
    if (segment_changed) begin_recording(static_cast<std::int32_t>(d.rules.station_index), 0);
    // The flag makes the bonus segment, filed under station 255, start once on entering the mode
    // instead of on every tick of it.
    if (d.mode) {
        if (!bonus_recording) {
            begin_recording(255, 0);
            bonus_recording = true;
        }
    } else if (bonus_recording) {
        // Leaving the bonus mode stops a recording, or sets a playback back to merely loaded.
        if (playback.state == ReplayPlayback::State::Recording) replay_recorder.recording = false;
        else if (playback.playing_back()) playback.state = ReplayPlayback::State::Loaded;
        bonus_recording = false;
    }

    // 18-20. The post-run flow.
    std::uint8_t replay_state = 2;
    // 2 stands for not recording; while recording, 1 means that a difficulty is already kept for
    // the selected stage and 0 that none is.
    if (playback.state == ReplayPlayback::State::Recording)
        replay_state = resources->save.replays.kept_difficulty(static_cast<std::int32_t>(setup.select_stage())) ? 1 : 0;
    const front::PostRunView view = post_run_view(d, replay_state);
    // Comes before the flow's step, so an answer given in the dialog is known to the flow in the
    // same tick.
    step_exit_dialog(sounds);
    if (const auto flow = post_run->step(view, buttons, sounds)) {
        if (const auto* ranking = std::get_if<front::run_flow::Ranking>(&*flow)) {
            on_stage_cleared(ranking->cleared, sounds);
        } else if (auto applied = apply_run_flow(*flow); !applied) {
            return applied;
        }
    }
    // Plays in one go what the dialog, the flow and a cleared stage have collected.
    play_ui_sounds(sounds);
    // A run that has just ended skips the scene, weather and HUD work below.
    if (run_over) return {};

    // 22-24. The scene ahead and the one in use.
    if (drive->pending_route) scene_job_for_next_route(drive->pending_route->com_index);
    // Compares the drive's route with the scene in use; a failed swap ends the tick before the
    // view is updated.
    if (drive->com_index != scene_index) {
        if (auto swapped = swap_scene(); !swapped) return swapped;
    }
    update_world_view();
    const std::uint8_t screen = flow_state();

    // 25-26. The weather, with a coupling's jolt.
    if (weather) {
        // Started before the update, so the shake is already part of this tick's weather.
        if (jolt >= 0) weather->start_shake(jolt);
        weather->update(weather::weather_drive(*drive), segment_changed);
        if (scene) {
            // The wet colour ramps while it rains; a transition fades from the other set over
            // its 150 ticks.
            scene->colour_set = weather->rain ? 1 : 0;
            // Dropped every tick and rebuilt only during a transition, so no blend is left over
            // when the transition ends.
            scene->blend.reset();
            if (weather->transition)
                scene->blend = scene::ColourBlend{weather->transition_kind == 0 ? 0u : 1u,
                                                  static_cast<std::uint32_t>(std::max(weather->transition_ticks, 0))};
            const bool particles = weather->shown != weather::Shown::Off && (!weather->drops.empty() || weather->snow);
            // Scene set 1 is scene number 2, as build_route_scene stores the number less one.
            // Routes 7 and 10 keep their sprites even with rain or snow.
            scene->hide_sprites =
                particles && scene->scene_set == 1 && scene->route_index != 7 && scene->route_index != 10;
        }
    }

    // 27. Subtitles of the voices started this tick.
    if (subtitles && sound) {
        for (const std::string& text : subtitles::step_subtitles(*subtitles, sound->system()))
            fmt::print(stderr, "{}\n", subtitles::subtitle_log_line(drive->global_tick, play_tick, text));
    }

    // 28-30. The HUD, the needle and the meter.
    tick_hud(hud_bytes);
    // Gets the speed from before and after the drive step, both in km/h.
    speedometer.set_speed(kmh(speed_before), kmh(drive->physics.speed), resources->layer);
    if (screen >= 2 && screen <= 8 && speedometer.found && speedometer_option)
        meter_distance += drive->physics.speed * 0.0333334f;
    return step_bonus_game();
}

// Steps the yes/no dialog if one is open. Once answered it is removed, and the answer is passed on
// only if the flow is still asking about the record.
void Run::step_exit_dialog(front::SoundCodes& sounds) {
    if (!exit_dialog) return;
    sprites::SpriteLayer& layer = resources->layer;
    const std::uint8_t result =
        front::ExitDialog::step(*exit_dialog, buttons, run_texts.dialog_cells, layer, sounds);
    if (result == front::ExitDialog::stay) {
        // Marked each tick, ahead of the clear in tick_hud.
        for (std::size_t n = kDialogFirstSlot; n <= kDialogLastSlot; ++n) layer.slots[n].keep = true;
        return;
    }
    for (std::size_t n = kDialogFirstSlot; n <= kDialogLastSlot; ++n) layer.slots[n] = sprites::Slot{};
    exit_dialog.reset();
    if (holds<front::post_run_state::AskRecord>(post_run->state())) post_run->set_record_answer(result);
}

// Rebuilds the sprite layer in a fixed order: clear, take the old flow drawing off, dialog title,
// HUD, subtitles, flow, compose. The flow comes after the HUD so that its slots have the last
// word.
void Run::tick_hud(const HudTickBytes& bytes) {
    sprites::SpriteLayer& layer = resources->layer;
    layer.clear();
    post_run->undraw(layer);
    if (exit_dialog) front::draw_dialog_title(*exit_dialog, layer);
    const std::uint8_t screen = flow_state();
    // Outside screens 2 to 8 the HUD is not ticked at all: the slots are blanked and the flow is
    // drawn alone.
    if (screen < 2 || screen > 8) {
        hide_all(layer, exit_dialog.has_value());
        post_run->draw(layer);
        for (std::size_t n : post_run->drawn_slots())
            if (n < layer.anchors.size()) layer.anchors[n] = 0;
        if (compositor) compositor->compose(layer, resources->bank, kPasteBackdrop);
        return;
    }
    hud::HudTickInput input;
    input.time_override = flow_panel_time(post_run->state());
    input.tolerance = stage_rule_value;
    input.restart = bytes.segment_changed;
    input.hide_horn_signs = bytes.horn_held != 0;
    input.panel_toggle = bytes.ats_confirm != 0;
    hud->tick(drive_snapshot(*drive), input, events, layer);
    if (subtitles) subtitles->draw(layer, subtitles::subtitle_placement(layer, resources->bank));
    post_run->draw(layer);
    // Slots drawn by the flow get anchor 0, whatever the HUD has just given them. The size check
    // skips slot numbers that have no anchor.
    for (std::size_t n : post_run->drawn_slots())
        if (n < layer.anchors.size()) layer.anchors[n] = 0;
    if (compositor) compositor->compose(layer, resources->bank, 0);
}

// Each code packs two values, the kind in the low 16 bits and the sound's id in the high 16.
// 0x00120001 is kind 1 with id 18, which releases sound 18.
void Run::play_ui_sounds(const front::SoundCodes& sounds) {
    std::optional<sound::Sound>& sound = resources->sound;
    if (!sound) return;
    // While the menu is open the sound is paused, so kind 0 goes through play_direct instead of
    // the normal play.
    const bool paused = flow_state() == 3;
    for (const std::uint32_t code : sounds) {
        const auto kind = static_cast<std::uint16_t>(code);
        const auto id = static_cast<std::uint16_t>(code >> 16);
        if (kind == 1) sound->release(id);
        else if (kind == 0 && paused) sound->play_direct(id);
        else if (kind == 0) sound->play(id);
        else sound->play_now(id);
    }
}

// Redraws the flow over a HUD that was not ticked. The saved anchors go back first, since tick has
// zeroed them and nothing else would restore them for the HUD slots.
void Run::redraw_flow(const std::array<sprites::Anchor, sprites::layer_slots>& saved) {
    sprites::SpriteLayer& layer = resources->layer;
    layer.anchors = saved;
    post_run->undraw(layer);
    post_run->draw(layer);
    for (std::size_t n : post_run->drawn_slots())
        if (n < layer.anchors.size()) layer.anchors[n] = 0;
    if (compositor) compositor->compose(layer, resources->bank, 0);
}

}  // namespace vantrel::play
