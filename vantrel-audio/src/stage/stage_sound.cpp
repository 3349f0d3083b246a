/*
 * Turns each tick of the drive into sound requests, by comparing the previous and current
 * CueSnapshot and reading the drive events queued since the last update. A StageRecord from
 * load_stage supplies the station ids, music id and navigator tables, and DriveView carries the
 * values that are not in the snapshot. StageSound::update runs event_cues first, then the running
 * and bonus sounds, then timed_cues, so a delay set by an event already counts down in the same
 * tick. The order matters because every step appends to the same SoundSystem, and a stop_all must
 * land before or after the right sounds. Countdown and latch members carry state from one tick to
 * the next.
 */
#include "vantrel/audio/stage_sound.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/formats/hud_tables.hpp"

namespace vantrel::audio {
namespace {

using engine::DriveEvent;
using engine::TimeReason;

constexpr std::uint16_t kAtsBell = 11;
constexpr std::uint16_t kAtsChime = 13;
constexpr std::uint16_t kRain = 40;
constexpr std::uint16_t kDepartureBell = 45;
constexpr std::uint16_t kFinalChime = 411;
constexpr std::uint16_t kPlayKind = 0;
constexpr std::uint16_t kReleaseKind = 1;

constexpr std::array<std::uint16_t, 5> kPlainAspectCalls{168, 168, 169, 170, 210};
constexpr std::array<std::uint16_t, 5> kDepartureCalls{151, 206, 207, 208, 210};
// Indexed by block minus 1, with block 0 sharing entry 0: block 7 reads entry 6 and gives 2.
// Display3_part gives 0 past the end.
constexpr std::array<std::uint8_t, 11> kStage4Parts{2, 0, 1, 0, 0, 0, 2, 1, 0, 2, 1};
// Block + 10 × display: ids 4101..4107 start table sequences 5..11.
constexpr std::array<std::uint16_t, 30> kBlockCalls{
    151, 153, 153, 4101, 4102, 4103, 4104, 4105, 4106, 4107,
    190, 190, 190, 190,  190,  190,  190,  190,  190,  190,
    151, 153, 153, 4101, 4102, 4103, 4104, 4105, 4106, 4107};

// The aspect is clamped to the table, so a negative one gives 151 and one above 4 gives 210.
std::uint16_t departure_call(std::int16_t aspect) {
    return kDepartureCalls[static_cast<std::size_t>(std::clamp<std::int32_t>(aspect, 0, 4))];
}

// True for events that end a run. In event_cues the first of these in a tick pulls the
// once-per-tick step forward, so that its stop_all is queued before the event's own sounds.
bool stops_sequences(const DriveEvent& e) {
    if (e.is<DriveEvent::Arrived>() || e.is<DriveEvent::GameOver>() || e.is<DriveEvent::SignalsReset>()) return true;
    if (!e.is<DriveEvent::Time>()) return false;
    switch (e.as<DriveEvent::Time>().reason) {
    case TimeReason::StoppedBetweenStations: case TimeReason::OnTimeStop: case TimeReason::CleanStop:
    case TimeReason::StoppedInDeadSection: case TimeReason::ForcedStop: case TimeReason::StoppedBetweenStationsAlt:
    case TimeReason::ForcedStopFinal:
        return true;
    default:
        return false;
    }
}

// The script's two argument words as one little-endian 32-bit value.
std::int32_t script_args(const DriveEvent::Script& s) {
    // Missing words read as 0. Going through uint16_t keeps a negative word from spreading its
    // sign bits over the other half: words 41 and 2 give 0x00020029.
    const std::uint32_t lo = s.args.empty() ? 0 : static_cast<std::uint16_t>(s.args[0]);
    const std::uint32_t hi = s.args.size() < 2 ? 0 : static_cast<std::uint16_t>(s.args[1]);
    return static_cast<std::int32_t>(lo | hi << 16);
}

// Phase 2 counts only in sub-phases 1 and 2; phases 3 and 4 count whatever the sub-phase is.
bool leaving(std::uint8_t phase, std::uint8_t sub) { return phase == 3 || phase == 4 || (phase == 2 && (sub == 1 || sub == 2)); }

// Holds only in phase 5. Kind 1 is ready at once, kind 2 unless its cue stage is 2, kinds 3 and
// 255 never, and the rest from tick 11 on. timed_cues uses the previous tick's answer to hold back
// navigator announcements.
bool coupling_step_ready(const engine::RulesState& r) {
    if (r.phase != 5) return false;
    const engine::CouplingState& c = r.coupling;
    switch (c.kind) {
    case 1: return true;
    case 2: return c.cue_stage != 2;
    case 3: case 255: return false;
    default: return c.tick > 10;
    }
}

}  // namespace

// Gathers the values that the cue rules compare between ticks. The caller keeps the snapshot of
// one tick and passes it as prev in the next, so a rule that needs a new before/after comparison
// needs its field copied here.
CueSnapshot CueSnapshot::capture(const engine::Drive& d) {
    const engine::RulesState& r = d.rules;
    CueSnapshot s;
    s.failure_counts = r.stats;
    s.station_index = r.station_index;
    s.block_index = r.block_index;
    s.phase = r.phase;
    s.sub_phase = r.sub_phase;
    s.departure_step = r.hold_timer;
    s.stage_clock = r.stage_clock;
    s.sched_arrival = r.sched_arrival;
    s.repeater_offset = r.repeater_offset;
    s.limit_state = r.limit_state;
    s.ats_chime_start = r.ats_chime_start;
    s.eb_ticks = r.eb_ticks;
    s.eb_ticks_approach = r.eb_ticks_approach;
    s.weather_level = r.weather_level;
    s.dep_counter = r.dep_counter;
    s.dep_mark = r.dep_offset;
    s.approach_position = r.stop_mark_odo;
    s.dist_to_stop_r = r.dist_to_stop_r;
    const std::uint64_t next = r.station_index + 1;
    // After the last timetable row there is no next stop, and the mark falls back to 0 instead of
    // reading past the table.
    s.next_stop_mark = next < r.timetable.size() ? r.timetable[next][5] : 0;
    s.odometer_2 = d.physics.leg_distance;
    s.speed = d.physics.speed;
    s.odometer = d.physics.odometer;
    s.power_notch_applied = d.physics.t_last_power;
    s.brake_notch_applied = d.physics.t_last_brake;
    s.speed_delta = d.physics.speed_lost;
    s.early_acc = r.early_acc;
    s.stop_value = r.stop_count;
    s.continues = r.continues;
    s.remaining_time = r.remaining_time;
    s.aspect = r.aspect;
    s.signal_display = r.signal_display;
    s.ats_state = r.ats_state;
    s.approach_state = r.approach_state;
    s.obstacle_state = r.obstacle_state;
    s.run_marker = r.resume_step;
    s.normal_mode = d.mode ? 0 : 1;
    // Depends on normal_mode set just above: a drive with a mode object is never reported as
    // unloaded.
    s.unloaded = (s.normal_mode && !d.loaded) ? 1 : 0;
    s.target_stops = r.target_stops;
    s.final_station = r.final_station;
    s.weather = r.weather_on != 0;
    s.departure_started = r.dep_done;
    s.coupling_ready = coupling_step_ready(r);
    s.navigator = engine::navigator_view(d);
    return s;
}

// Works on the events directly and keeps no state. Music uses play_direct, which skips the
// sequence lookup, the pause check and the history that play applies; cue kinds other than these
// three are ignored.
void apply_coupling_cues(std::span<const DriveEvent> events, SoundSystem& system) {
    using Kind = engine::CouplingCue::Kind;
    for (const DriveEvent& e : events) {
        if (!e.is<DriveEvent::Coupling>()) continue;
        const engine::CouplingCue& c = e.as<DriveEvent::Coupling>().cue;
        if (c.kind == Kind::Sound) system.play(c.id);
        else if (c.kind == Kind::Music) system.play_direct(c.id);
        else if (c.kind == Kind::StopSounds) system.stop_all();
    }
}

std::uint16_t continue_voice(const CueSnapshot& cur, std::int32_t last_failure) {
    if (cur.failure_counts[2] >= 2) return 241;
    switch (last_failure) {
    case 0: return 239;
    case 1: return cur.early_acc > 0 ? 240 : 246;
    case 2: return 241;
    case 3: return cur.speed_delta > 0.17f ? 251 : 234;
    case 4: return 252;
    case 5: return 242;
    case 6: return cur.failure_counts[0] > 0 ? 243 : 235;
    case 7: return 236;
    case 9: return 245;
    case 11: return 251;
    default: return 246;
    }
}

// The stage is checked first because it is scaled into a table address further down. The first
// table that fails to load ends the call with its error, so a returned record is complete.
std::expected<StageRecord, SoundError> StageSound::load_stage(const PeImage& exe, std::uint64_t stage) {
    if (stage >= kStageSoundRows)
        return std::unexpected(SoundError(SoundError::Table{fmt::format("stage {} out of range", stage)}));
    auto hud = HudTables::load(exe);
    if (!hud) return std::unexpected(SoundError(hud.error()));
    StageRecord rec;
    rec.stage = stage;
    // A stage beyond this table keeps an empty station list, and next_station_id then returns
    // nothing, which silences the calls that name a station.
    if (stage < hud->stage_stations.size()) rec.station_ids = hud->stage_stations[stage];
    const auto music = exe.bytes_at_va(sound_va::stage_music + 2 * static_cast<std::uint32_t>(stage), 2);
    if (!music) return std::unexpected(SoundError(music.error()));
    // Two bytes, low byte first: 0xA8 and 0x01 give 424.
    rec.music_id = static_cast<std::uint16_t>((*music)[0] | (*music)[1] << 8);
    auto nav = engine::NavigatorTables::load_stage(exe, stage);
    if (!nav) return std::unexpected(SoundError(SoundError::Navigator{engine::to_string(nav.error())}));
    rec.navigator = std::move(*nav);
    return rec;
}

DriveView DriveView::of(const engine::Drive& d) {
    DriveView v;
    v.cur = CueSnapshot::capture(d);
    v.track = d.track_sounds;
    v.global_tick = d.global_tick;
    v.traffic_sounds = d.traffic.sounds;
    v.demo = d.demo.has_value();
    v.running = d.is_running();
    v.train_type = d.physics.train_type;
    // The top notch speed (km/h) is the train's pitch reference.
    v.pitch_reference = d.current_train.notch_kmh[4];
    v.power_ramp = d.physics.t_fade;
    v.shock = d.physics.curve_sharpness;
    v.cylinder_change_ticks = d.physics.t_brake_ticks;
    // Without a mode object the bonus fields keep their defaults; update passes them on only while
    // normal_mode is 0.
    if (d.mode) {
        v.bonus_speed = d.mode->speed;
        v.bonus_odometer = d.mode->distance;
        v.bonus_level = d.mode->state;
    }
    return v;
}

StageSound::StageSound(const SoundTables& tables, StageRecord rec, const engine::Drive& drive, SoundSystem& system)
    : StageSound(tables, std::move(rec), drive.physics.train_type, system) {}

// The runner takes just the stage number and train type. The station ids, music id and navigator
// tables stay in record for the cue methods.
StageSound::StageSound(const SoundTables& tables, StageRecord rec, std::uint64_t train_type, SoundSystem& system)
    : run(tables, rec.stage, train_type, system), record(std::move(rec)) {}

// Appends, so several calls before one update add up in order. The next update takes them all.
void StageSound::push_events(std::span<const DriveEvent> events) {
    pending_events.insert(pending_events.end(), events.begin(), events.end());
}

void StageSound::start_running_sounds(SoundSystem& system) { run.start(system); }

// Rain sounds exist only for stages 5 to 16; every rain start in event_cues asks this first, and
// approach tests the same range itself.
bool StageSound::dry() const { return record.stage <= 4 || record.stage >= 17; }

std::optional<std::uint16_t> StageSound::next_station_id(const CueSnapshot& cur) const {
    const std::uint64_t next = cur.station_index + 1;
    if (next >= record.station_ids.size()) return std::nullopt;
    return record.station_ids[next];
}

// Gives the first argument of announce_parts for a display-3 call, where 0 leaves that part out.
// Aspect 0 with display 1 is always 0. Outside stage 4, blocks 0 and 1 give 2, block 3 gives 1 and
// the others 0.
std::uint32_t StageSound::display3_part(std::uint64_t y, const CueSnapshot& cur) const {
    if (cur.aspect == 0 && cur.signal_display == 1) return 0;
    if (record.stage == 4) {
        const std::uint64_t k = y == 0 ? 0 : y - 1;
        return k < kStage4Parts.size() ? kStage4Parts[k] : 0;
    }
    if (y < 2) return 2;
    return y == 3 ? 1 : 0;
}

void StageSound::update(const engine::Drive& drive, const CueSnapshot& prev, std::uint8_t horn_held,
                        std::uint8_t restart, SoundSystem& system) {
    update(DriveView::of(drive), prev, horn_held, restart, system);
}

void StageSound::update(const DriveView& drive, const CueSnapshot& prev, std::uint8_t horn_held,
                        std::uint8_t restart, SoundSystem& system) {
    std::vector<DriveEvent> events;
    // Swapping empties the queue before any cue runs, so this tick's events cannot be handled
    // again in the next one.
    events.swap(pending_events);
    const CueSnapshot& cur = drive.cur;

    CueInput in;
    // The track record is used only when its stamp matches the current tick. An older one would
    // repeat its area, pass and axle sounds.
    if (drive.track.valid && drive.track.tick == drive.global_tick) in.track = drive.track;
    in.prev = &prev;
    in.cur = &cur;
    in.events = events;
    in.restart = restart != 0;
    in.demo = drive.demo;
    // The end of a bonus is latched in one update and acted on in the next. The flag has to be
    // read and cleared here, before the bonus block below can set it again.
    const bool end_bonus_now = bonus_end != 0;
    bonus_end = 0;

    event_cues(in, system);

    RunInput r;
    r.train_type = drive.train_type;
    r.pitch_reference = drive.pitch_reference;
    r.speed_before = prev.speed;
    r.speed_after = cur.speed;
    r.power_ramp = drive.power_ramp;
    r.power_notch_before = prev.power_notch_applied;
    r.brake_notch_before = prev.brake_notch_applied;
    r.brake_notch_after = cur.brake_notch_applied;
    r.cylinder_change_ticks = drive.cylinder_change_ticks;
    r.odometer = cur.odometer;
    r.shock = drive.shock;
    // A demo runs on the previous tick's clock; timed_cues makes the same choice for the time
    // signal.
    r.clock = in.demo ? prev.stage_clock : cur.stage_clock;
    const std::uint8_t held = horn_held != 0;
    // 0 means no change, 1 pressed, 2 let go. horn_before has to be updated after this comparison,
    // or no edge would ever be seen.
    r.horn_edge = held == horn_before ? 0 : held ? 1 : 2;
    horn_before = held;
    r.running = drive.running;
    r.special_row = cur.signal_display != 0;
    run.update(r, system);

    // The first bonus tick only sets bonus_before. The second calls start_bonus, and later ticks
    // call update_bonus once run.bonus_active is set. On the first tick out of the bonus,
    // bonus_end is latched for the next update.
    const bool bonus_now = !cur.normal_mode;
    if (bonus_now && bonus_before) {
        if (run.bonus_active) {
            run.update_bonus(drive.bonus_speed, drive.bonus_odometer, drive.bonus_level, cur.stage_clock, system);
        } else {
            run.start_bonus(system);
        }
    } else if (!bonus_now && bonus_before) {
        run.bonus_active = 0;
        bonus_end = 1;
    }
    bonus_before = bonus_now;

    for (const DriveEvent& e : events) {
        if (!e.is<DriveEvent::Bonus>()) continue;
        const engine::BonusCue& c = e.as<DriveEvent::Bonus>().cue;
        if (c.kind == engine::BonusCue::Kind::Sound) system.play(c.id);
        else if (c.kind == engine::BonusCue::Kind::Release) system.release(c.id);
        else if (c.kind == engine::BonusCue::Kind::Music) system.play_direct(c.id);
    }

    timed_cues(in, system);

    // The upper 16 bits hold the sound id and the lower 16 the action: only kSoundRelease
    // releases, any other value plays.
    for (const std::uint32_t req : drive.traffic_sounds) {
        const std::uint16_t id = static_cast<std::uint16_t>(req >> 16);
        if ((req & 0xFFFF) == engine::kSoundRelease) system.release(id);
        else system.play(id);
    }

    // Queued last, so the stop follows everything that this update requested.
    if (end_bonus_now) system.stop_all();
}

// Handles what depends on events and on changes between the two snapshots. The hold and failure
// steps run even on a restart, which then returns before the events are looked at. Sections 6 and
// 8 share one step that must run once per tick, tracked by once_done.
void StageSound::event_cues(const CueInput& in, SoundSystem& system) {
    const CueSnapshot& prev = *in.prev;
    const CueSnapshot& cur = *in.cur;

    // 1. Hold.
    bool hold_ended = false;
    // Game over sets the flag with one tick to wait: the next update counts 1 down to 0, and the
    // one after clears the flag and reports the end.
    if (hold_flag == 1) {
        if (hold_ticks == 0) {
            hold_flag = 0;
            hold_ended = true;
        } else {
            --hold_ticks;
        }
    }
    // Sequences stay blocked from the suspension in section 9 until the hold ends, the drive is
    // unloaded or a restart comes.
    if (suspended && (hold_ended || cur.unloaded || in.restart)) {
        suspended = 0;
        system.set_sequences_allowed(1);
    }

    // 2. The failure counter that rose last.
    if (cur.continues == prev.continues) {
        // Searching downward makes the highest index win when several counters rise in one tick.
        // With no rise, last_failure keeps its value for the later continue voice.
        for (std::int32_t i = 11; i >= 0; --i) {
            if (cur.failure_counts[static_cast<std::size_t>(i)] > prev.failure_counts[static_cast<std::size_t>(i)]) {
                last_failure = i;
                break;
            }
        }
    } else {
        last_failure = -1;
    }

    // 3. Restart.
    if (in.restart) {
        // Clears what the previous run left in the area, approach, time signal, departure and
        // game-over state. A countdown kept here would release or play its sound in the new run.
        start_running_sounds(system);
        track.pass_position = -1;
        track.pass_mode = 0;
        approach_call_state = 0;
        time_signal_pause = 0;
        departure_prompt = 0;
        pending_release = DelayedCommand{};
        game_over_pending = 0;
        system.play(kDepartureBell);
        if (cur.weather_level > 0 && !dry()) {
            system.play(kRain);
            // The rain pitch is half the weather level, cut to seven bits: level 90 gives 45. It
            // is set after the play, as at the other rain starts.
            system.set_pitch(kRain, static_cast<std::uint16_t>((cur.weather_level / 2) & 0x7F));
        }
        return;
    }

    // 4. The gate of the signal and approach calls.
    const std::uint8_t u = prev.phase;
    // Judged by the previous tick's phase, so the tick in which the phase moves on still counts as
    // departing. That is what lets the stop_all below see departing and leaving together.
    const bool departing = u == 1 || (u == 0 && prev.departure_started);
    const bool a = departing;
    bool d = false;
    bool q = false;
    if (a) {
        // The run marker opens two gates: q lets an event pull the once-per-tick step forward, d
        // lets the approach logic run. A demo, or a marker below 2, leaves both shut. A change
        // from 2 to 255 opens q but keeps d shut for that tick.
        const std::uint8_t v = cur.run_marker;
        if (in.demo || v < 2) {
            q = !in.demo && v == 255;  // never true here: kept as the rule reads
        } else {
            q = v == 255;
            d = prev.run_marker != 2;
        }
    }

    // 5. Track sounds; the area change is kept for the approach logic.
    AreaChange change;
    if (in.track) {
        // The change is taken before track_area_sounds gets the same track state. Without a track
        // record it keeps its default value.
        change = area_change(track, in.track->area);
        track_area_sounds(track, in.track->area, in.track->pass, prev.speed, prev.odometer, system);
    }
    const bool passed_this_tick =
        std::any_of(in.events.begin(), in.events.end(), [](const DriveEvent& e) { return e.is<DriveEvent::StationPassed>(); });
    // approach releases the rain when area 3 begins, so rain is not started in a tick that passes
    // a station inside that area.
    const bool rain_exception = passed_this_tick && in.track && in.track->area == 3;
    const auto approach_logic = [&] {
        if (!d) return;
        approach(in, change, passed_this_tick, system);
    };

    // 6. The events.
    bool once_done = false;
    bool display3 = false;
    bool limit_seen = false;
    for (const DriveEvent& e : in.events) {
        // Runs ahead of the event's own branch: a stop_all queued here comes before the sounds
        // that the event starts, so they are not stopped with the old ones.
        if (q && !once_done && stops_sequences(e)) {
            once_done = true;
            // Rain starts when the level rises from below 1 to above 0, at pitch 0.
            if (prev.weather_level < 1 && !dry() && cur.weather_level > 0 && !rain_exception) {
                system.play(kRain);
                system.set_pitch(kRain, 0);
            }
            approach_logic();
            if (departing && leaving(cur.phase, cur.sub_phase)) system.stop_all();
        }
        if (const auto* o = std::get_if<DriveEvent::ObstacleSound>(&e.variant())) {
            const engine::SoundRequest& r = o->request;
            if (r.kind == engine::SoundRequest::Kind::Release) {
                system.release(r.id);
            } else {
                system.play(r.id);
                if (r.kind == engine::SoundRequest::Kind::RequestPitched)
                    system.set_pitch(r.id, static_cast<std::uint16_t>(r.pitch));
            }
        } else if (const auto* t = std::get_if<DriveEvent::Time>(&e.variant())) {
            switch (t->reason) {
            case TimeReason::OnTimeStop:
                system.play(409);
                // The countdown starts in this same update. An Arrived event in the meantime
                // shortens or restarts it by overwriting the ticks.
                pending_release = DelayedCommand{kReleaseKind, 409, 100};
                break;
            case TimeReason::CleanStop:
                system.play(408);
                pending_release = DelayedCommand{kReleaseKind, 408, 100};
                break;
            case TimeReason::Overspeed: case TimeReason::FalseStart:
                system.play(17);
                break;
            case TimeReason::ForcedStop: case TimeReason::ForcedStopFinal:
                system.play(27);
                system.play(220);
                // A delay of 15 sounds 15 updates after this one, because timed_cues already takes
                // the first tick off today's entry and plays it in the update that finds 0.
                // Together with the two sounds above this gives offsets 0, 15, 40 and 50.
                delayed.push_back({kPlayKind, 214, 15});
                delayed.push_back({kPlayKind, 226, 40});
                delayed.push_back({kPlayKind, 230, 50});
                break;
            case TimeReason::OnTimePass:
                system.play(188);
                break;
            default:
                break;
            }
        } else if (const auto* s = std::get_if<DriveEvent::SignalShown>(&e.variant())) {
            // Only a first, unforced showing while departing is called out; display3 tells section
            // 7 that a display-3 call has gone out already.
            if (a && s->ticks == 0 && !s->forced) signal_shown(in, *s, display3, system);
        } else if (const auto* l = std::get_if<DriveEvent::SpeedLimit>(&e.variant())) {
            // Stages 0 to 2 get sound 194 alone, and only if no limit was in force before or an
            // earlier limit event came in this tick. Later stages name the speed: 60 picks entry
            // 12, so 194 is followed by 184.
            if (record.stage > 2 || prev.limit_state == 0 || limit_seen) {
                if (record.stage > 2) system.announce_indexed(0, l->kmh);
                else system.play(194);
            }
            limit_seen = true;
        } else if (e.is<DriveEvent::SpeedLimitEnd>()) {
            system.announce_indexed(0, 0);  // (194, 34), (195, 0)
            limit_seen = true;
        } else if (e.is<DriveEvent::AtsBell>() || e.is<DriveEvent::ObstacleStop>()) {
            system.play(kAtsBell);
        } else if (e.is<DriveEvent::AtsAcknowledged>() || e.is<DriveEvent::SignalsReset>()) {
            system.release(kAtsBell);
        } else if (e.is<DriveEvent::StationPassed>()) {
            // Puts the approach call back to its first state for the next station and keeps the
            // time signal quiet for 90 ticks.
            approach_call_state = 0;
            time_signal_pause = 90;
        } else if (const auto* ar = std::get_if<DriveEvent::Arrived>(&e.variant())) {
            // Kind 2 marks an empty slot. With nothing to release, a play entry with id 0 serves
            // as a bare timer: timed_cues plays no id from this slot, and only the final chime
            // follows when it runs out.
            if (pending_release.kind == 2) pending_release = DelayedCommand{kPlayKind, 0, 0};
            pending_release.ticks = ar->mark ? 100 : 30;
        } else if (e.is<DriveEvent::GameOver>()) {
            system.stop_all();
            game_over_pending = 1;
            // Section 9 counts this up from the same tick on, so the continue voice is chosen in
            // the 20th update, counting this one.
            game_over_ticks = 0;
            departure_prompt = 0;
        } else if (const auto* sc = std::get_if<DriveEvent::Script>(&e.variant())) {
            const std::int32_t args = script_args(*sc);
            const std::uint16_t id = static_cast<std::uint16_t>(args & 0xFFFF);
            switch (sc->kind) {
            case 1: system.play(id); break;
            case 2:
                // The low word, read as signed, is the call form and the next station id is the
                // call index. Past the last station there is no call.
                if (const auto next = next_station_id(cur))
                    system.announce_call(static_cast<std::uint32_t>(static_cast<std::int16_t>(args)), *next);
                break;
            case 7: system.play(14); break;
            case 13:
                system.play(id);
                // The high word is the release delay in ticks: words 14 and 30 play sound 14 and
                // release it 30 ticks later. A negative value releases it in this tick's
                // timed_cues.
                delayed.push_back({kReleaseKind, id, args < 0 ? 0 : args >> 16});
                break;
            case 18: run.has_jolts = 1; break;
            case 19: run.has_jolts = 0; break;
            case 23: delayed.push_back({kPlayKind, 41, 64}); break;
            default: break;
            }
        }
    }

    // 7. The repeater call.
    if (a && !display3 && prev.repeater_offset > 0 && cur.repeater_offset == 0) {
        const std::int16_t z = cur.signal_display;
        const std::uint32_t s = z == 1 ? (cur.aspect != 0 ? 6 : 5) : (cur.aspect != 0 ? 6 : 0);
        system.announce_parts(display3_part(cur.block_index, cur), 0, s);
        if (prev.ats_chime_start != -1) system.release(kAtsChime);
    }

    // 8. What the once-per-tick step does when no event ran it.
    if (!once_done) {
        // Same step as in the event loop, for ticks without a stopping event or with q shut. Its
        // stop_all comes after the event sounds, and a demo does not start the rain from here.
        if (!in.demo && prev.weather_level <= 0 && !dry() && cur.weather_level > 0 && !rain_exception) {
            system.play(kRain);
            system.set_pitch(kRain, 0);
        }
        approach_logic();
        if (q && departing && leaving(cur.phase, cur.sub_phase)) system.stop_all();
    }

    // 9. Phase cues.
    if (u == 4 && prev.sub_phase == 1) system.stop_all();
    if (u == 2 && prev.sub_phase == 1) {
        // Steps 32 and 33 are separate ticks: the running sounds start first and the rain joins
        // them one step later, at its current pitch.
        if (prev.departure_step == 32) start_running_sounds(system);
        if (prev.departure_step == 33 && cur.weather_level > 1 && !dry()) {
            system.play(kRain);
            system.set_pitch(kRain, static_cast<std::uint16_t>((cur.weather_level / 2) & 0x7F));
        }
    }
    if (u == 2 && prev.departure_step < 2 && prev.sub_phase < 2) system.play(151);

    bool voices = false;
    if (game_over_pending) {
        ++game_over_ticks;
        // The voice is picked now, while last_failure still fits, and queued 20 ticks behind sound
        // 17. The hold then blocks sequences until it ends two updates later.
        if (game_over_ticks == 20) {
            const std::uint16_t voice = continue_voice(cur, last_failure);
            delayed.push_back({kPlayKind, 17, 36});
            delayed.push_back({kPlayKind, voice, 56});
            hold_flag = 1;
            hold_ticks = 1;
            voices = true;
        }
    }
    // Entered from game over or once from phase 6, where suspended stops it from repeating every
    // tick. Blocking sequences also ends the running ones at the next sub-step. The game-over
    // route has already queued a stop_all, so only the phase 6 route releases the run noise.
    if (voices || (prev.phase == 6 && !suspended && !prev.unloaded)) {
        if (prev.ats_state > 0) system.release(kAtsBell);
        if (prev.ats_chime_start != -1) system.release(kAtsChime);
        system.set_sequences_allowed(0);
        suspended = 1;
        if (!voices) system.release(kRunNoiseSound);
    }
}

// Picks the call by display, block and aspect. Certain blocks get a call built from parts, with m
// as the middle part; the others get a single id from a table. Whichever call is chosen, a chime
// that was running is released at the end.
void StageSound::signal_shown(const CueInput& in, const DriveEvent::SignalShown& e, bool& display3,
                              SoundSystem& system) {
    const CueSnapshot& prev = *in.prev;
    const CueSnapshot& cur = *in.cur;
    const std::uint64_t y = cur.block_index;
    const std::int16_t z = cur.signal_display;
    const std::int16_t aspect = e.aspect;
    // Last part of a display-3 call, as an index into kPartsC: any aspect but 0 gives 6, and
    // aspect 0 gives 5 on display 1 and 0 on the others.
    const std::uint32_t s = z == 1 ? (cur.aspect != 0 ? 6 : 5) : (cur.aspect != 0 ? 6 : 0);
    const std::uint64_t stage = record.stage;
    const bool mid_stage = stage >= 3 && stage <= 16;

    if (e.display == 3) {
        system.announce_parts(display3_part(y, cur), 0, s);
        display3 = true;
    } else {
        bool plain = true;
        std::uint32_t m = 0;
        if (stage == 4) {
            if (y > 10) plain = true;
            else if (y == 0 || y == 6 || y == 9) plain = false, m = 2;
            else if (y == 2 || y == 7 || y == 10) plain = false, m = 1;
        } else if (y == 2) {
            plain = false, m = 1;
        } else if (y == 0) {
            plain = false, m = 2;
        }
        // A negative aspect turns into a huge unsigned number, which announce_parts leaves out
        // because it lies above 6.
        const std::uint32_t c = static_cast<std::uint32_t>(static_cast<std::int32_t>(aspect));
        if (aspect != 0) {
            if (!plain) {
                // The first part is added only outside stages 3 to 16 and when target_stops is 0.
                // On stage 5, block 2 with aspect 1 gives parts 0, 1, 1, which is 193 and then
                // 168.
                system.announce_parts((mid_stage || cur.target_stops) ? 0 : 3, m, c);
            } else if (aspect >= 0 && aspect < 5) {
                // A negative aspect has no call: the table starts at 0.
                system.play(kPlainAspectCalls[static_cast<std::size_t>(aspect)]);
            }
        } else if (y > 7) {
            if (!plain) system.announce_parts(0, m, 0);
            else system.play(z == 1 ? 190 : 152);
        } else if (!plain && !mid_stage && !cur.target_stops) {
            system.announce_parts(3, m, 0);
        } else if (!plain && stage == 4) {
            system.announce_parts(0, m, 0);
        } else if (z >= 0 && y + 10 * static_cast<std::uint64_t>(z) < kBlockCalls.size()) {
            // The display picks a row of ten and the block the column. Display 0 with block 5
            // reads 4103, which starts table sequence 7; display 3 and above fall outside the
            // table and stay silent.
            system.play(kBlockCalls[y + 10 * static_cast<std::uint64_t>(z)]);
        }
    }
    if (prev.ats_chime_start != -1) system.release(kAtsChime);
}

// Moves the approach call along at most one state per tick, then repeats the ATS chime and adjusts
// the rain. It runs at most once per tick, through approach_logic.
void StageSound::approach(const CueInput& in, const AreaChange& area, bool passed, SoundSystem& system) {
    const CueSnapshot& prev = *in.prev;
    const CueSnapshot& cur = *in.cur;
    const std::int64_t mark = cur.next_stop_mark;
    switch (approach_call_state) {
    case 0:
        // The previous leg distance must reach 50 first, so the call for the next station cannot
        // come right after leaving or passing one.
        if (!passed && prev.odometer_2 >= 50.0f) approach_call_state = 1;
        break;
    case 1:
        if (std::int64_t{cur.dist_to_stop_r} <= mark + 150) {
            approach_call_state = 2;
            // The state moves on even without a next station, so the call is tried once per leg.
            // target_stops of 0 or 1 picks pair 2 or 3, which is heard after the station name.
            if (const auto next = next_station_id(cur)) system.announce_call_pair(cur.target_stops | 2u, *next);
        }
        break;
    case 2:
        // This step and the next only track the position around the mark and play nothing. State 4
        // stays until a passed station or a restart sets it back to 0.
        if (static_cast<double>(mark + 50) >= static_cast<double>(cur.approach_position)) approach_call_state = 3;
        break;
    case 3:
        if (static_cast<double>(mark - 10) >= static_cast<double>(cur.approach_position)) approach_call_state = 4;
        break;
    default:
        break;
    }

    // -1 means that no chime is running. With a start at clock 100 it sounds at 100, 132, 164 and
    // so on, read from the previous tick's clock.
    if (cur.ats_chime_start != -1 &&
        (std::int64_t{prev.stage_clock} - std::int64_t{cur.ats_chime_start}) % 32 == 0)
        system.play(kAtsChime);

    if (record.stage >= 5 && record.stage <= 16) {
        const std::int32_t w = cur.weather_level;
        const std::uint16_t p = static_cast<std::uint16_t>((w / 2) & 0x7F);
        // With weather on, the pitch follows the level in every tick. Otherwise it is set only
        // when the rain resumes after area 3. In both cases the rain is silent inside area 3, and
        // a level that drops to -1 releases it.
        if (cur.weather) {
            system.set_pitch(kRain, p);
            if (area.began == 3) system.release(kRain);
            if (area.ended == 3) system.play(kRain);
        } else if (w > 1) {
            if (area.began == 3) system.release(kRain);
            if (area.ended == 3) {
                system.play(kRain);
                system.set_pitch(kRain, p);
            }
        } else if (w == -1 && prev.weather_level != -1) {
            system.release(kRain);
        }
    }
}

// Handles everything that runs on counters. It comes after event_cues in update, so it sees delays
// and flags set in the same tick.
void StageSound::timed_cues(const CueInput& in, SoundSystem& system) {
    const CueSnapshot& prev = *in.prev;
    const CueSnapshot& cur = *in.cur;

    // 1. Axle bursts.
    std::erase_if(bursts, [&](AxleBurst& b) { return !b.step_once(run.joint_id, run.has_jolts != 0, system); });
    if (in.track && in.track->axle_burst && cur.speed > 0.0f) bursts.push_back(AxleBurst::start(cur.speed));

    // 2. Delayed commands.
    for (std::size_t i = 0; i < delayed.size();) {
        DelayedCommand& c = delayed[i];
        if (c.ticks > 0) {
            --c.ticks;
            ++i;
            continue;
        }
        // Copied first, because the erase makes the reference c invalid. The index stays put,
        // since the next command has moved into this place.
        const DelayedCommand due = c;
        delayed.erase(delayed.begin() + static_cast<std::ptrdiff_t>(i));
        if (due.kind & 1) system.release(due.id);
        else system.play(due.id);
    }

    // 3. The navigator.
    engine::NavigatorSoundSink sink{[&system](std::uint32_t id) { system.play(static_cast<std::uint16_t>(id)); }};
    engine::NavigatorInput nav_in;
    nav_in.events = in.events;
    nav_in.prev = prev.navigator;
    nav_in.cur = cur.navigator;
    for (const engine::AnnouncementRequest& r : engine::Navigator::announcements_for_events(nav_in, record.navigator)) {
        // While a coupling step was ready in the previous tick, only a request to clear everything
        // gets through; announcements and cancels of that tick are dropped.
        if (prev.coupling_ready) {
            if (r.kind == engine::AnnouncementRequest::ClearAll) navigator.clear(sink);
        } else if (r.kind == engine::AnnouncementRequest::Announce) {
            navigator.announce(r.row, record.navigator);
        } else if (r.kind == engine::AnnouncementRequest::Cancel) {
            navigator.announce(-1, record.navigator);
        } else {
            navigator.clear(sink);
        }
    }
    engine::step_announcements(navigator, record.navigator, sink);

    // 4. Departure.
    if (game_over_pending) departure_prompt = 0;
    const std::int64_t dc = prev.dep_counter;
    const std::int64_t mark = prev.dep_mark;
    if (prev.phase == 0 && !prev.departure_started && !in.restart) {
        const std::uint64_t stage = record.stage;
        // The departure cues compare the previous counter for equality, so each fires when the
        // counter has exactly that value. With a mark of 60, the music is released at 160 and the
        // bell at 260, and the departure call follows from 261.
        if (dc == 48) {
            if (stage >= 3 && stage <= 16) system.play(213);
            else system.play(prev.station_index == 0 ? 4120 : 365);
        }
        if (dc == 1) {
            const std::uint16_t music = (stage == 10 && prev.station_index == 7) ? 424 : record.music_id;
            system.play(music);
            // Remembered so that the release at mark + 100 hits the music that was really started,
            // including the exception for stage 10.
            current_music = music;
        }
        if (stage >= 13 && stage <= 15) {
            if (dc == mark + 90) system.play(422);
            if (dc == mark + 130) system.release(422);
        }
        if (dc == mark + 100) {
            system.release(current_music);
            system.play(35);
        }
        if (dc == mark + 200) {
            if (cur.ats_state > 0) system.release(kAtsBell);
            system.release(kDepartureBell);
        }
        if (dc >= mark + 201) {
            // A train that is already moving gets its call now. For one that still stands, the
            // prompt is kept, and the branch below plays the call once it reaches 0.04 after the
            // departure phase.
            if (cur.speed >= 0.04f) system.play(departure_call(cur.aspect));
            else departure_prompt = 1;
        }
    } else if (departure_prompt && cur.speed >= 0.04f) {
        system.play(departure_call(cur.aspect));
        departure_prompt = 0;
    }

    // 5. The time signal before the scheduled arrival.
    if (time_signal_pause > 0) {
        --time_signal_pause;
    } else {
        const std::int64_t r = std::int64_t{cur.sched_arrival} - (in.demo ? prev.stage_clock : cur.stage_clock);
        // Adding 30 keeps the operand of the remainder positive. Within the range, the signal
        // sounds at 120, 90, 60, 30 and 0 ticks before the scheduled arrival, each time with two
        // plays.
        if (r >= -29 && r <= 149 && !cur.target_stops && (r + 30) % 30 == 0) {
            system.play(21);
            system.play(21);
        }
    }

    // 6. Remaining time.
    const std::int64_t change = std::int64_t{cur.remaining_time} - prev.remaining_time;
    // Only single steps sound; a jump of two or more in one tick stays silent.
    if (change == -1) system.play(39);
    else if (change == 1) system.play(38);

    // 7. The pending release and the final-station chime.
    if (pending_release.kind != 2) {
        if (pending_release.ticks > 0) {
            --pending_release.ticks;
        } else {
            // When the timer runs out, only a release entry touches a sound. In phase 5 the
            // arrival is noted in coupling_seen and the method returns, so the block that arms the
            // chime is not reached in this tick.
            if (pending_release.kind & 1) system.release(pending_release.id);
            pending_release = DelayedCommand{};
            if (cur.phase == 5) {
                coupling_seen = 1;
                if (final_chime_armed && cur.final_station) system.play(kFinalChime);
                final_chime_armed = 0;
                return;
            }
            if (cur.final_station) system.play(kFinalChime);
        }
    }
    // Leaving phase 5 arms the chime for one tick. The next tick plays it if this is the final
    // station, and disarms it either way.
    if (prev.phase == 5 && cur.phase != 5 && coupling_seen) {
        coupling_seen = 0;
        final_chime_armed = 1;
    } else if (final_chime_armed) {
        if (cur.final_station) system.play(kFinalChime);
        final_chime_armed = 0;
    }
}

void StageSound::announce_continue(const engine::Drive& drive, SoundSystem&) {
    announce_continue(CueSnapshot::capture(drive));
}

// Uses the same voice choice as game over, again with 20 ticks between sound 17 and the voice. The
// countdown begins with the next update, and a waiting departure call is dropped so that it does
// not mix with the voice.
void StageSound::announce_continue(const CueSnapshot& snap) {
    const std::uint16_t voice = continue_voice(snap, last_failure);
    delayed.push_back({kPlayKind, 17, 35});
    delayed.push_back({kPlayKind, voice, 55});
    departure_prompt = 0;
}

}  // namespace vantrel::audio
