// The four paths of a drive tick (demo, normal, load and bonus) and the traffic's per-tick
// synchronisation with the rules. The tools compare units_to_stop, gradient, heading, the
// position, the physics and the rules values bit for bit with recorded runs, so every
// single- and double-precision step below is written out in the order it must run.

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "vantrel/base/numeric.hpp"
#include "vantrel/base/x87.hpp"
#include "vantrel/engine/drive.hpp"

namespace vantrel::engine {

namespace {

constexpr float kHeightScale = 1.0f / 4096.0f;  // heights are 4.12 fixed point

// Ends the program for an index that has no usable fallback. Since it does not return, callers can
// use the index straight after their check.
[[noreturn]] void broken(const char* what, std::uint64_t index, std::size_t size) {
    std::fprintf(stderr, "drive: %s: index %llu outside a list of %zu\n", what,
                 static_cast<unsigned long long>(index), size);
    std::abort();
}

// The slot index of a point `delta` points from the train, counted from segment 0's first slot;
// none when it would fall outside the u64 range (an index from data is never wrapped).
std::optional<std::uint64_t> offset_index(std::uint64_t base, std::int64_t delta) {
    if (delta >= 0) {
        const auto d = static_cast<std::uint64_t>(delta);
        if (base > std::numeric_limits<std::uint64_t>::max() - d) return std::nullopt;
        return base + d;
    }
    const auto d = static_cast<std::uint64_t>(-delta);
    // A base of 10 with a delta of -15 has no slot; sample_track then treats the point as missing.
    if (base < d) return std::nullopt;
    return base - d;
}

bool has_station_passed(const DriveEvents& events) {
    for (const DriveEvent& e : events)
        if (e.is<DriveEvent::StationPassed>()) return true;
    return false;
}

// N: the train's slot, segment 0's first slot + engine_index; none when the sum overflows.
std::optional<std::uint64_t> train_slot(const Route& route, const TrackPos& pos) {
    if (route.segments.empty()) {
        std::fprintf(stderr, "drive: a route without segment headers\n");
        std::abort();
    }
    return offset_index(pos.engine_index, static_cast<std::int64_t>(route.segments[0].first));
}

}  // namespace

// Gives the distance from the coming stop to the one after it, in units of eight route points. It
// needs two more stops after stop_index: with five stops, index 2 uses stops 3 and 4, and index 3
// gives 0. Subtracting from the size avoids an overflow in stop_index + 2.
double Drive::next_stop_gap() const {
    const auto& stops = route.stops;
    if (stop_index >= stops.size() || stops.size() - stop_index <= 2) return 0.0;
    return (static_cast<double>(stops[stop_index + 2]) - static_cast<double>(stops[stop_index + 1])) * 0.125;
}

RulesInput Drive::rules_input(const DriveInput& input) const {
    RulesInput in;
    in.speed = physics.speed;
    // The rules work in tenths of a track unit, hence the factor of 10.
    in.dist_to_stop = units_to_stop * 10.0f;
    in.dist_after = static_cast<float>(static_cast<double>(units_to_stop) + next_stop_gap()) * 10.0f;
    in.odometer = physics.odometer;
    in.power_notch = input.power_notch();
    in.brake_notch = input.brake_notch();
    in.horn_held = input.horn_held() != 0;
    in.horn_pressed = input.horn_pressed() != 0;
    in.ats_confirm = input.ats_confirm() != 0;
    // The class comes from the last sample_track call, which does not run on every tick.
    in.tunnel_ahead = track_class_ahead == 3;
    return in;
}

// Moves on to the next stop once the rules report a passed station. The gap must be added before
// stop_index goes up, since next_stop_gap counts from it. What was left over is kept: -0.2 units
// and a gap of 90 give 89.8.
void Drive::station_passed() {
    skip_station_record = false;
    units_to_stop = static_cast<float>(static_cast<double>(units_to_stop) + next_stop_gap());
    ++stop_index;
    physics.leg_distance = 0;
}

// Gathers what physics needs from the rules and the track. The heading is the one from the
// previous advance, because the train moves only after physics has run; the three flags depend on
// the kind of tick and come from the caller.
PhysicsInput Drive::physics_input(bool running, bool gameover, bool at_next_platform) const {
    PhysicsInput p;
    p.atc_limit_kmh = rules.derail_kmh;
    p.gradient = gradient;
    p.heading = heading;
    p.brake_load = station_brake_load();
    p.running = running;
    p.gameover_brake = gameover;
    p.at_next_platform = at_next_platform;
    p.overrun = rules.ats_state >= 4;
    p.power_cut = rules.no_power_state != 0;
    p.slippery = rules.weather_level >= 2;
    p.grade_enabled = true;
    return p;
}

void Drive::update_heading() {
    const auto n = train_slot(route, pos);
    const auto n2 = n ? offset_index(*n, 2) : std::nullopt;
    // Adding 2 without overflow means the index is at least 2, so the slot before it exists as
    // well.
    if (!n2 || *n2 >= route.slots.size()) {
        heading = 0;
        return;
    }
    const TrackPoint& a = route.slots[*n2 - 1];
    const TrackPoint& b = route.slots[*n2];
    // The z difference is taken in single precision, the x difference in double.
    const double dz = static_cast<double>(b.z - a.z);
    const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
    heading = static_cast<float>(x87::atan2(dz, dx));
}

// Reads the track around the train from its slot: the slope, the track classes and whether it is
// in a tunnel. Points beyond either end of the slot list count as missing and give class 0, no
// slope and no tunnel.
void Drive::sample_track() {
    const auto n = train_slot(route, pos);
    const auto& slots = route.slots;
    const auto point = [&](std::int64_t delta) -> const TrackPoint* {
        if (!n) return nullptr;
        const auto i = offset_index(*n, delta);
        return i && *i < slots.size() ? &slots[*i] : nullptr;
    };
    const auto class_of = [&](const TrackPoint* p) -> std::int16_t {
        return p ? stage.track_classes[p->flags & kTrackKindMask] : std::int16_t{0};
    };
    const TrackPoint* p5 = point(5);
    const TrackPoint* p7 = point(7);
    if (p7 && p5) {
        // The slope is the height change over the two slots from 5 to 7 ahead: a raw difference of
        // 2048 gives 0.5.
        gradient = (static_cast<float>(p7->height) - static_cast<float>(p5->height)) * kHeightScale;
    } else {
        gradient = 0;
    }
    track_class_ahead = class_of(p5);
    classes_around = {class_of(point(-15)), class_of(p5), class_of(point(25))};
    // Flags with the top three bits 100 or 101 mark a tunnel.
    if (p7 && static_cast<std::int16_t>(p7->flags) < -16384) {
        // Must be set before in_tunnel changes, so that it is true only for the first sample
        // inside.
        tunnel_entered = !in_tunnel;
        in_tunnel = true;
    } else {
        tunnel_entered = false;
        in_tunnel = false;
    }
    last_sample_tick = raw_tick;
}

// Prepares the cars, then collects their sounds as heard from the cab. The ticks that move the
// train call it after the move, so the cab pose is the new one.
void Drive::run_traffic() {
    const TrafficContext ctx{route, traffic_models, global_tick, rules.dist_to_stop_r, rules.obstacle_armed};
    prepare(traffic, ctx);
    const TrackPose cab = track_point_at(route, pos.engine_index, pos.t, 0.0f);
    emit_sounds(traffic, route, cab);
}

PhysicsReadout Drive::readout() const {
    PhysicsReadout r;
    r.speed = physics.speed;
    r.speed_lost = physics.speed_lost;
    r.brake_decel = physics.brake_decel;
    r.brake_delta = physics.brake_delta;
    r.t_last_brake = physics.t_last_brake;
    r.rules_value = current_train.rules_value;
    r.top_kmh = current_train.notch_kmh[4];
    // The drive's own flag, as the last normal tick left it.
    r.gameover_brake = gameover_brake;
    return r;
}

void Drive::advance_train() {
    TrackCursor::advance(pos, route, physics.step_units);
    // Position and remaining distance use the same step, which keeps them in line; the distance
    // turns negative beyond the stop.
    units_to_stop -= physics.step_units;
    update_heading();
}

// Does the work shared by the normal, load and bonus ticks before anything moves: it clears the
// old sounds, runs two short countdowns, lends the global tick to the rules and saves the position
// the tick starts from. The demo tick does its own part of this and leaves the countdowns alone.
void Drive::prologue() {
    ++raw_tick;
    traffic.sounds.clear();
    if (skip_countdown.set) {
        const std::uint8_t c = skip_countdown.count;
        skip_countdown.count = wrapping_sub<std::uint8_t>(c, 1);
        // A count of 1 runs out on the next prologue. One set when a bonus stage starts thus takes
        // effect on the first bonus tick, and the brake load stays 0 until the next leg is
        // prepared or a station passed.
        skip_countdown.set = c > 1;
        if (c < 2) skip_station_record = true;
    }
    if (followup.set) {
        const std::uint8_t c = followup.count;
        followup.count = wrapping_sub<std::uint8_t>(c, 1);
        followup.set = c > 1;
        if (c < 2) {
            // The extra hold is used up in the arrival step of tick_normal, where it adds 40 to
            // the hold delay.
            traffic.traffic_state = 2;
            rules.extra_hold = true;
        }
    }
    rules.replay_tick = ReplayTick{1, global_tick};
    prev_pos = pos;
}

// Chooses the path for this tick. The demo comes first; a bonus stage runs only while no leg is
// loaded, and once it ends the load path resumes its countdown. The global tick rises after the
// path has run, so all its steps see the same value.
TickOutput Drive::tick(const DriveInput& input) {
    last_rules_code = 255;
    TickOutput out;
    if (demo) {
        out = tick_demo();
    } else if (loaded) {
        out = tick_normal(input);
        // Set when a bonus stage starts, the flag is reported once, on the first normal tick that
        // follows.
        out.restart = restart_pending;
        restart_pending = false;
    } else if (!mode) {
        out = tick_load(input);
    } else {
        out = tick_bonus(input);
    }
    ++global_tick;
    return out;
}

// Runs one tick of a loaded leg in a fixed order: track sample, rules, stop change, traffic,
// braking, physics, movement, then the rules' second half. The rules therefore judge the speed and
// distance left by the previous tick, and after_physics gets the new ones.
TickOutput Drive::tick_normal(const DriveInput& input) {
    prologue();
    TickOutput out;

    // 1. Phase pre-step.
    bool sample = false;
    // Copied before the rules run, as they may change it. Only 255 lets the track be sampled, and
    // 2 holds back stage spawns below.
    std::uint8_t m = rules.resume_step;
    switch (rules.phase) {
        case 0: sample = rules.dep_done; break;
        case 1: sample = true; break;
        case 6:
            arrived_ticks = wrapping_add<std::int32_t>(arrived_ticks, 1);
            if (arrived_ticks == 1) rules.arrival_cleanup();
            // With an arrival delay of 30 this runs on tick 32. The delay is set to 0 here, and
            // the count is already at 2 or more, so it does not match again on the following
            // ticks.
            if (arrived_ticks == static_cast<std::int32_t>(rules.arrival_delay) + 2) {
                // finish_station makes the same addition under the same flag, so whichever comes
                // first counts the leg.
                if (!leg_counted) {
                    leg_counted = true;
                    physics.odometer += rules.dist_to_stop;
                }
                const std::uint32_t delay = rules.arrival_delay;
                rules.arrival_delay = 0;
                traffic.clear();
                clear_weather_stop();
                hold_delay = delay + (rules.extra_hold ? 40u : 0u);
                rules.extra_hold = false;
            }
            break;
        case 7: gameover_ticks = wrapping_add<std::uint32_t>(gameover_ticks, 1); break;
        default: break;
    }

    // 2. The track ahead.
    if (sample && m == 255) {
        sample_track();
        m = 255;
    }

    // 3-4. The rules before physics.
    const RulesInput in = rules_input(input);
    // The input was built after the track sample, so the rules see this tick's tunnel flag.
    RulesTickOutput step = rules.tick(in);
    out.events = std::move(step.events);

    // 5-7.
    train_change();
    // The stop changes before traffic and physics, so the distance used from here on is the one to
    // the new stop.
    if (has_station_passed(out.events)) station_passed();
    last_rules_code = step.step_code;

    // 8.
    sync_traffic(sample && m != 2 && step.step_code >= 2);

    // 9. The speed band check.
    if (sample && step.step_code == 255) {
        if (rules.stage >= kRuleStages) broken("speed band check: stage", rules.stage, kRuleStages);
        const bool hit = physics.speed_band_bump(static_cast<std::int32_t>(rules.tables.stage_kind[rules.stage]));
        rules.speed_band_hints(out.events, hit);
    }

    // 10.
    if (step.stop_now) physics.speed = 0;

    // 11. Running, forced braking and the game-over brake, from the rules as step 4 left them.
    if (sample && rules.phase == 7) gameover_pending = true;
    // sample reflects the phase before the rules ran and rules.phase the one after, so
    // gameover_pending is set on the very tick that ends the run, and the train can go on rolling
    // under the game-over brake.
    const bool running = rules.may_move() || (rules.phase == 7 && gameover_pending);
    std::uint8_t power = input.power_notch();
    std::uint8_t brake = input.brake_notch();
    if (step.force_brake && !suppress_forced_brake) {
        power = 0;
        brake = 9;
        // The rules' own notches are overwritten as well, so they agree with what physics is
        // given.
        rules.power_notch = 0;
        rules.brake_notch = 9;
        out.brake_forced = true;
    }
    // The game-over brake works at once, except at the final station, where it waits for tick 20.
    gameover_brake = rules.phase == 7 && (!rules.final_station || gameover_ticks >= 20);
    bool at_next_platform = false;
    // Comparing the difference with 1 makes sure that the next row, read below, exists.
    if (gameover_brake && rules.station_index < rules.timetable.size() &&
        rules.timetable.size() - rules.station_index > 1) {
        const auto dist = saturate_cast<std::int32_t>(static_cast<double>(units_to_stop) * 10.0);
        at_next_platform = dist <= rules.timetable[rules.station_index + 1][8];
    }

    // 12. Physics and the track advance.
    out.atc_overspeed = physics.step(current_train, power, brake, physics_input(running, gameover_brake, at_next_platform),
                                     static_cast<std::uint32_t>(rules.stage_clock));
    // Physics has already used the slope; a standing train shows none.
    if (!running) gradient = 0;
    advance_train();

    // 13-14.
    run_traffic();
    rules.after_physics(out.events, readout());

    // 15. The end of a game over.
    if (gameover_pending && gameover_ticks == 20) {
        // gameover_ticks goes up once per tick in the pre-step, so the equality clears the
        // leftovers of the run a single time.
        rules.pending_time = 0;
        rules.ats_state = 0;
        rules.ats_chime_start = -1;
        if (rules.hint_timers.active != 0) rules.hint_timers.hide_last();
        HintQueue& q = rules.signal_queue;
        if (q.shown != 0) {
            // The entry on show, which a newer push still waiting its delay is not: the last
            // one the advance found displayable, i.e. counting, active and of the shown id.
            for (auto it = q.entries.rbegin(); it != q.entries.rend(); ++it)
                if (it->delay < 0 && it->active == 1 && it->id == q.shown_id) {
                    it->active = 0;
                    break;
                }
            out.events.emplace_back(DriveEvent::SignalHidden{});
        }
    }
    return out;
}

// Runs the ticks between two legs. While the countdown lasts the train stands and the rules are
// frozen, with bonus, restart and continue handled on the way; once it reaches 0 a single tick
// installs the next leg and sets loaded.
TickOutput Drive::tick_load(const DriveInput& input) {
    prologue();
    TickOutput out;
    if (load_countdown > 0) {
        const std::uint32_t before = load_countdown;
        --load_countdown;
        if (before < 4) {
            const bool start_bonus = bonus_next;
            // Cleared at once, because the countdown resumes below 4 after the bonus stage and
            // would start it again.
            bonus_next = false;
            if (start_bonus) {
                restart_pending = true;
                mode = BonusState::make(rules.tables.bonus.camera_keys);
                skip_countdown = {true, 1};
                // The two run words are saved, low word first, and tick_bonus puts them back when
                // the stage ends.
                saved_rules_word = static_cast<std::uint64_t>(rules.run_word[0]) |
                                   (static_cast<std::uint64_t>(rules.run_word[1]) << 32);
                rules.run_word = {1, 0x1002};
                bonus_horn_prev = false;
                rules.transfer_hold = true;
            }
        }
        // Tested before restart_wait, so a wait that the restart sets further down is first
        // counted on the next tick.
        if (continue_wait.set) {
            if (continue_wait.count == 1) {
                continue_wait = {};
                rules.continues = wrapping_add<std::int32_t>(rules.continues, 1);
                rules.clock_skew = 0;
            } else {
                continue_wait.count = wrapping_sub<std::uint32_t>(continue_wait.count, 1);
            }
        }
        if (restart_wait.set) {
            if (restart_wait.count > 0) {
                --restart_wait.count;
            } else {
                restart_wait = {};
                rules.restart_leg();
                if (continue_delay != 0) {
                    continue_wait = {true, continue_delay};
                } else {
                    rules.continues = wrapping_add<std::int32_t>(rules.continues, 1);
                    rules.clock_skew = 0;
                }
                // The restart comes first, because the spawn cursor and odometer are taken from
                // the rules as it leaves them.
                traffic.spawn_cursor = spawn_cursor_at(rules.station_index);
                traffic.traffic_state = 0;
                physics.odometer = rules.odometer;
            }
        }
        // The idle step: the train stands, the rules see the tick frozen.
        const RulesInput in = rules_input(input);
        // With running false physics still steps, but the position and the distance to the stop
        // are not advanced.
        out.atc_overspeed = physics.step(current_train, input.power_notch(), input.brake_notch(),
                                         physics_input(false, false, false), static_cast<std::uint32_t>(rules.stage_clock));
        gradient = 0;
        run_traffic();
        out.events = rules.tick_frozen(in, readout());
        return out;
    }

    // The load tick: the leg is set up from the route read ahead, without reading files.
    if (pending_route) {
        route = std::move(pending_route->route);
        com_index = pending_route->com_index;
        pending_route.reset();
        // Traffic is cleared only when the route changes; a leg on the same route keeps its cars.
        traffic.clear();
    }
    stop_index = 0;
    if (rules.station_index <= std::numeric_limits<std::uint32_t>::max()) {
        if (const auto at = interval_at(stage, static_cast<std::uint32_t>(rules.station_index))) stop_index = at->offset;
    }
    const auto& stops = route.stops;
    // Past this point there is no error to return, so a stop outside the route ends the program;
    // prepare_leg and make have checked the pair beforehand.
    if (stop_index >= stops.size()) broken("load tick: stop", stop_index, stops.size());
    if (stop_index + 1 >= stops.size()) broken("load tick: the stop after stop", stop_index, stops.size());
    pos = leg_start(stops[stop_index]);
    units_to_stop = static_cast<float>(
        (static_cast<double>(stops[stop_index + 1]) - static_cast<double>(stops[stop_index])) * 0.125);
    arrived_ticks = 0;
    hold_delay = 0;
    leg_counted = false;
    loaded = true;

    const RulesInput in = rules_input(input);
    out.events = rules.tick_after_load(in);
    sync_traffic(true);
    out.atc_overspeed = physics.step(current_train, input.power_notch(), input.brake_notch(),
                                     physics_input(false, false, false), static_cast<std::uint32_t>(rules.stage_clock));
    gradient = 0;
    advance_train();
    // The train has jumped to a new leg, so the previous position is set to the new one and the
    // tick shows no movement between the two.
    prev_pos = pos;
    run_traffic();
    rules.after_physics(out.events, readout());
    // The hold set when a bonus stage began lasts until the next leg is in place.
    rules.transfer_hold = false;
    out.loaded_now = true;
    return out;
}

// Runs one tick of a bonus stage with the rules frozen. The state is taken out of mode and put
// back only while the stage goes on; leaving mode empty hands the next tick to the load path.
TickOutput Drive::tick_bonus(const DriveInput& input) {
    prologue();
    TickOutput out;
    BonusState state = std::move(*mode);
    mode.reset();

    (void)physics.step(current_train, input.power_notch(), input.brake_notch(), physics_input(false, false, false),
                       static_cast<std::uint32_t>(rules.stage_clock));
    gradient = 0;

    const bool held = input.horn_held() != 0;
    // A release is reported once, on the first tick after the horn was held.
    const bool released = !held && bonus_horn_prev;
    bonus_horn_prev = held;
    // The bonus stage runs on train type 16 when the table has it.
    const TrainRecord& train = train_records.size() >= 17 ? train_records[16] : current_train;
    const std::vector<BonusCue> cues = Bonus::step(state, train, input.power_notch(), input.brake_notch(),
                                                   (input.horn_pressed() & 1) != 0, released,
                                                   rules.weather_level >= 2);

    out.events = rules.tick_frozen(rules_input(input), readout());
    for (const BonusCue& cue : cues) {
        if (cue.kind == BonusCue::Kind::Points) {
            // Points join the pending time, and a Time event is sent even when they are 0.
            if (cue.points != 0) rules.pending_time = wrapping_add<std::int32_t>(rules.pending_time, cue.points);
            out.events.emplace_back(DriveEvent::Time{TimeReason::Horn, cue.points});
        }
        out.events.emplace_back(DriveEvent::Bonus{cue});
    }

    if (state.done) {
        rules.run_word = {static_cast<std::uint32_t>(saved_rules_word), static_cast<std::uint32_t>(saved_rules_word >> 32)};
        saved_rules_word &= ~std::uint64_t{0xFFFF'FFFF};
        rules.after_bonus = true;
        if (rules.stage == 6) {
            std::uint64_t sum = 0;
            // Only stations before the current one count, limited to the results that exist.
            // Results of 1, 1 and 2 add up to 4, which is above 3 and starts the follow-up.
            const std::uint64_t rows = std::min<std::uint64_t>(rules.station_index, rules.stop_results.size());
            for (std::uint64_t i = 0; i < rows; ++i) sum += rules.stop_results[i];
            if (sum > 3) followup = {true, 1};
        }
    } else {
        mode = std::move(state);
    }
    return out;
}

// Plays one tick of the recorded run. Physics goes first here, unlike in a normal tick: the rules
// get the new speed together with the distance from before the move, which is why the input is
// built between the two.
TickOutput Drive::tick_demo() {
    ++raw_tick;
    traffic.sounds.clear();
    rules.replay_tick = ReplayTick{1, global_tick};
    prev_pos = pos;
    TickOutput out;
    DemoRun& run = *demo;
    // Once the limit is reached the output stays empty and the train no longer moves.
    if (run.tick >= run.limit()) return out;

    // The input byte. The end test looks at the stream's own index; the long demo takes its
    // bytes long_offset further on.
    std::uint8_t power = 0, brake = 0, held = run.horn_prev, pressed = 0;
    if (run.position >= run.inputs.size() || run.inputs[run.position] == kDemoStreamEnd) {
        // At the end of the stream this tick runs without power or brake, keeps the horn as it
        // was, and playback starts over on the next one.
        run.position = 0;
    } else {
        const std::uint64_t o = run.long_demo ? run.long_offset : 0;
        // The offset is limited to the signed range because offset_index takes a signed distance.
        const auto at = offset_index(run.position, static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                       o, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))));
        // A position beyond the inputs reads as 0: no notch and no horn.
        const std::uint8_t x = at && *at < run.inputs.size() ? run.inputs[*at] : 0;
        ++run.position;
        held = (x >> 3) & 1;
        pressed = held != 0 && run.horn_prev == 0 ? 1 : 0;
        run.horn_prev = held;
        // Bits 0 to 2 are power, bit 3 the horn and bits 4 to 7 the brake: 0x5B is power 3, horn
        // held, brake 5.
        power = x & 7;
        brake = static_cast<std::uint8_t>(x >> 4);
    }
    run.last_input = DemoInput{held, pressed, 0, power, brake};

    out.atc_overspeed = physics.step(current_train, power, brake, physics_input(true, false, false),
                                     static_cast<std::uint32_t>(rules.stage_clock));
    const RulesInput in = rules_input(DriveInput::make(held, pressed, 0, power, brake));
    advance_train();
    out.events = rules.tick_demo(in, run.long_demo, run.tick);
    if (has_station_passed(out.events)) station_passed();
    if (!run.long_demo) sync_traffic(true);
    ++run.tick;
    run_traffic();
    rules.after_physics(out.events, readout());
    return out;
}

// Hands the rules' requests to the traffic. At most one stage record is used per call, and each
// signal or obstacle request is cleared as it is taken, so it acts once.
void Drive::sync_traffic(bool spawning_allowed) {
    const TrafficContext ctx{route, traffic_models, global_tick, rules.dist_to_stop_r, rules.obstacle_armed};
    if (spawning_allowed && traffic.spawn_cursor < stage.traffic_spawns.size()) {
        const StageSpawn& rec = stage.traffic_spawns[traffic.spawn_cursor];
        const std::int16_t station = stage_spawn_station(rec);
        // A record is due once the train is within its distance of the stop at the matching
        // station; until then it holds up those behind it.
        if (stage_spawn_distance(rec) >= rules.dist_to_stop_r && station >= 0 &&
            static_cast<std::uint64_t>(station) == rules.station_index) {
            // The cursor moves on even if the record is not allowed in the present traffic state,
            // so a refused record is dropped rather than tried again.
            ++traffic.spawn_cursor;
            if (stage_spawn_allowed(rec, traffic.traffic_state)) spawn_car(traffic, from_stage_spawn(rec), ctx);
        }
    }
    if (rules.signal_record.code != 255) {
        const SignalRecord r = rules.signal_record;
        // Code 255 means that no signal is waiting; the copy above keeps the values for the spawn.
        rules.signal_record.code = 255;
        const SpawnRequest request{r.active, r.speed, saturate_cast<std::int32_t>(r.distance), r.value, r.kind};
        traffic.pending = PendingSpawn(r.delay, request, r.code);
    }
    if (rules.obstacle_request.set) {
        const ObstacleRequest request = rules.obstacle_request;
        rules.obstacle_request = ObstacleRequest{};
        place_obstacle(traffic, request, pos.engine_index, ctx);
    }
    if (rules.phase == 5 && rules.coupling.kind != 255) traffic.coupling_flag = rules.coupling.coupled_look;
}

}  // namespace vantrel::engine
