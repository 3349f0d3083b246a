/*
 * Places traffic cars on the route and advances them tick by tick. spawn_car, spawn_consist and
 * place_obstacle turn a request into cars at the back of Traffic::cars, one per record of the
 * model's list, and return without a change if a model or slot is out of range. prepare is the
 * tick: it first serves the pending spawn, then steps the sound sequence, then moves each car and
 * drops those that left the track, so a car spawned by it already moves in the same call. Sounds
 * are queued in Traffic::sounds along the way.
 */
#include "vantrel/engine/traffic.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "track_walk.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/base/numeric.hpp"

namespace vantrel::engine {

using traffic_detail::kStep;
using traffic_detail::settle;
using traffic_detail::step_towards;
using traffic_detail::walk_steps;
using traffic_detail::WalkPos;

namespace {

// km/h to units per tick: 1 / 3.6 m/s, / 30 ticks, / 10 m per unit.
constexpr double kKmhToStep = 9.26e-4;
// This is 1000 times kKmhToStep: speed holds thousandths of a unit per tick, hence the factor
// 0.001 wherever step is derived from it.
constexpr double kKmhToSpeed = 0.926;
constexpr std::uint64_t kTailSteps = 10;
constexpr std::uint64_t kCouplingTailSteps = 12;
constexpr std::uint32_t kSpawnGate = 10000;
constexpr std::uint32_t kConsistGate = 9000;
constexpr double kCoastStep = 0.08334;  // 90 km/h
constexpr std::uint16_t kWaitOverSound = 406;

// The LCG of the C library the game links: multiplier 214013, increment 2531011, 15 bits out.
constexpr std::uint32_t lcg(std::uint32_t s) { return s * 214013u + 2531011u; }

bool reversed_list(const TrafficModel& m) { return m.value == 3 || m.value == 7 || m.value == 8; }

// The consist of a model in the chosen direction. Models of value 3, 7 and 8 run the other
// list backwards; their offsets are then measured from the new first car, so that the spacing
// of the cars stays what it was.
std::vector<CarRecord> car_list(const TrafficModel& m, bool list_b) {
    if (!reversed_list(m)) return list_b ? m.list_b : m.list_a;
    std::vector<CarRecord> out(list_b ? m.list_a : m.list_b);
    std::reverse(out.begin(), out.end());
    if (!out.empty()) {
        // The second f32 is the (negated) distance of a car behind the first one.
        const float head = out.front().values[1];
        for (CarRecord& c : out) c.values[1] = head - c.values[1];
    }
    return out;
}

// The start slot engine_index + offset + segment 0's first + 1, none on overflow or past the
// slots.
std::optional<std::uint64_t> start_slot(const Route& route, std::uint64_t engine_index, std::int64_t offset) {
    if (route.segments.empty()) return std::nullopt;
    const std::uint64_t base = route.segments[0].first;
    std::uint64_t s = 0;
    if (__builtin_add_overflow(engine_index, base, &s)) return std::nullopt;
    if (__builtin_add_overflow(s, std::uint64_t{1}, &s)) return std::nullopt;
    if (offset >= 0) {
        if (__builtin_add_overflow(s, static_cast<std::uint64_t>(offset), &s)) return std::nullopt;
    } else {
        // Negating offset directly would overflow for the lowest 64-bit value, so 1 is added
        // before and after. For -5 this gives 4 + 1 = 5; with engine index 100 and base 20 the
        // slot is 121 - 5 = 116.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > s) return std::nullopt;
        s -= back;
    }
    if (s >= route.slots.size()) return std::nullopt;
    return s;
}

// The car placed at `start` walked against its travel by `distance` units; the remainder
// becomes t.
void place_back(const Route& route, TrafficCar& car, std::uint64_t start, float distance) {
    WalkPos p{start, start, car.forward ? -distance : distance};
    settle(route, p);
    car.slot_a = p.a;
    car.t = p.t;
}

// Needs slot_a and t to be set already. The second point lies tail_steps behind the first, against
// the travel, and the previous position starts equal to the current one because the car has not
// moved yet.
void finish_placement(const Route& route, TrafficCar& car, std::uint64_t tail_steps) {
    car.slot_b = walk_steps(route, car.slot_a, tail_steps, !car.forward);
    car.prev_a = car.slot_a;
    car.prev_b = car.slot_b;
    car.prev_t = car.t;
}

// step is derived from the new speed, so the gain counts in the same tick. A car that had stopped
// for the obstacle leaves the accelerating mode on reaching 90 km/h and then holds its speed.
void accelerate(TrafficCar& car) {
    car.speed = car.speed + car.accel;
    car.step = static_cast<float>(static_cast<double>(car.speed) * 0.001);
    if (car.stops && static_cast<double>(car.step) >= kCoastStep) {
        car.stops = false;
        car.mode = 0;
    }
}

// One tick of one car; false when it ran off the track graph.
bool move_car(TrafficCar& car, Traffic& traffic, const TrafficContext& ctx) {
    // Saved before anything changes, so that the previous position is the one at the end of the
    // last tick.
    car.prev_a = car.slot_a;
    car.prev_b = car.slot_b;
    car.prev_t = car.t;

    // Once the obstacle is no longer armed, a car that was braking for it is forced into mode 1,
    // whatever mode it had reached, until accelerate clears stops.
    if (car.stops && !ctx.obstacle_armed) {
        car.mode = 1;
        accelerate(car);
    } else {
        switch (car.mode) {
            case 1: accelerate(car); break;
            case 2: {
                const float v = car.speed - car.accel;
                // Written as a test for v > 0 so that a NaN, which 0 speed with 0 braking distance
                // produces, also becomes 0, as does the result of an infinite deceleration.
                car.speed = v > 0.0f ? v : 0.0f;
                car.step = static_cast<float>(static_cast<double>(car.speed) * 0.001);
                break;
            }
            case 3:
                // The 30 units match the deceleration spawn_car sets for mode 3, and the 10 units
                // below that for mode 4. Braking itself begins in the next tick.
                if (car.stop_at - car.travelled < 30.0f) car.mode = 2;
                break;
            case 4:
                if (car.stop_at - car.travelled < 10.0f) car.mode = 2;
                break;
            case 5:
                if (car.model != kCouplingTrainModel && ctx.dist_to_stop_r <= 0) {
                    traffic.sounds.push_back(sound_request(kWaitOverSound, kSoundPlay));
                    car.mode = 1;
                }
                break;
            default: break;
        }
    }
    // The equality test lets the gate drop once, from 10000 to 9999, and leaves cars with another
    // gate value alone.
    if (car.model == kCouplingTrainModel && ctx.dist_to_stop_r < 1 && car.joint_gate == kSpawnGate)
        car.joint_gate = kSpawnGate - 1;

    const float old_t = car.t;
    // While it has a lead the car stays where it is. With lead 0.05 and step 0.08 the lead ends at
    // -0.03 and the car moves 0.03.
    if (car.lead > 0.0f) {
        car.lead = car.lead - car.step;
        // A lead run out overshoots: the surplus is the first move.
        if (car.lead <= 0.0f) car.t = car.forward ? car.t - car.lead : car.t + car.lead;
    } else {
        car.t = car.forward ? car.t + car.step : car.t - car.step;
    }
    // Taken before settle, which moves t back towards zero and would hide the distance.
    car.moved = car.t - old_t;
    // The lead counts as distance run, so that a consist's cars reach their braking points
    // together.
    car.travelled = car.travelled + std::fabs(car.step);

    WalkPos p{car.slot_a, car.slot_b, car.t};
    const bool on_track = settle(ctx.route, p);
    car.slot_a = p.a;
    car.slot_b = p.b;
    car.t = p.t;
    return on_track;
}

}  // namespace

// Sounds, rand_state and coupling_flag are left as they are.
void Traffic::clear() {
    cars.clear();
    pending = PendingSpawn{};
    sequence_kind = kNoSequence;
    sequence_tick = 0;
}

// Words 4 to 6 of the record are not carried over. The values go in by position, so their order
// must follow the fields of SpawnRequest.
SpawnRequest from_stage_spawn(const StageSpawn& record) {
    return SpawnRequest{record[0], record[1], record[2], record[3], record[7]};
}

void spawn_car(Traffic& traffic, const SpawnRequest& r, const TrafficContext& ctx) {
    const Route& route = ctx.route;
    if (r.route_spawn < 0 || static_cast<std::size_t>(r.route_spawn) >= route.traffic_spawns.size()) return;
    const TrafficSpawn& rs = route.traffic_spawns[static_cast<std::size_t>(r.route_spawn)];
    if (!rs.slot || *rs.slot >= route.slots.size()) return;
    std::uint64_t start = *rs.slot;
    const bool base_up = (rs.param & 1) != 0;

    std::int64_t model = r.model;
    if (model == -1) {
        // With model -1 the route's own id decides: id 5 gives model 4, and ids up to 1 spawn
        // nothing. Model 0 can therefore be had only by naming it.
        model = std::int64_t{rs.id} - 1;
        if (model < 1) return;
    }
    if (model < 0 || static_cast<std::uint64_t>(model) >= ctx.traffic_models.size()) return;
    const std::uint64_t m = static_cast<std::uint64_t>(model);
    const TrafficModel& tm = ctx.traffic_models[m];
    const bool coupling_train = m == kCouplingTrainModel;

    std::int32_t flags = r.flags;
    std::int32_t g = r.speed_kmh;
    bool forward = false;
    std::vector<CarRecord> list;
    std::uint64_t tail = kTailSteps;
    if (!coupling_train) {
        // Bit 5 of the flags turns the car against the direction given by the route spawn.
        forward = (((flags >> 5) & 1) != 0) != base_up;
        list = car_list(tm, forward);
        if (m > 69) start = step_towards(route, start, forward);
        if (flags == 6 || (flags & 0x40) != 0) {
            // The first draw varies the speed by up to 15 km/h either way: with g = 60 and a
            // remainder of 10 it becomes 65. The second draw, multiplied by the tick, replaces the
            // generator state, so later draws depend on when this one was made.
            const std::uint32_t s1 = lcg(traffic.rand_state);
            const std::uint32_t r1 = (s1 >> 16) & 0x7FFF;
            const std::uint32_t s2 = lcg(s1);
            traffic.rand_state = ((s2 >> 16) & 0x7FFF) * ctx.global_tick;
            // g - (r1 mod 31) + 15, in 64 bits so that no speed can overflow.
            const std::int64_t drawn = std::int64_t{g} - std::int64_t{r1 % 31} + 15;
            g = drawn < 0 ? 10 : wrap_to<std::int32_t>(drawn);
            // Left at 6, the flags would read as mode 6 below and put the cars at the start slot
            // with a lead instead of spacing them out.
            if (flags == 6) flags = 0;
        }
    } else {
        forward = !base_up;
        // The choice is the opposite of car_list's, which takes list_b for a forward model, and
        // the list is used as it stands.
        list = forward ? tm.list_a : tm.list_b;
        tail = kCouplingTailSteps;
    }

    std::uint32_t mode = static_cast<std::uint32_t>(flags & 15);
    std::int32_t count = r.count;
    const double gd = static_cast<double>(g);
    const double step = gd * kKmhToStep;
    const double big_g = step * step;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const CarRecord& rec = list[k];
        TrafficCar car;
        car.model = m;
        car.look = rec;
        car.alt_look = rec;
        car.index = static_cast<std::int32_t>(k);
        car.forward = forward;
        // The first car moves the shared start by count slots and clears mode and count, so the
        // cars after it use the same start without shifting it again.
        if (mode == 5 && count > 0) {
            start = walk_steps(route, start, static_cast<std::uint64_t>(count), forward);
            mode = 0;
            count = 0;
        }
        // In a moving mode without bit 4 all cars stand on the start slot and wait out their lead,
        // one after another. Otherwise each is set back by its own distance at once.
        if (mode != 0 && (flags & 0x10) == 0) {
            car.slot_a = start;
            car.lead = coupling_train ? -rec.values[0] : std::fabs(rec.values[0]);
        } else {
            place_back(route, car, start, -rec.values[1]);
            car.lead = 0;
        }
        finish_placement(route, car, tail);

        car.step = static_cast<float>(step);
        car.speed = static_cast<float>(gd * kKmhToSpeed);
        car.mode = mode;
        const double c = static_cast<double>(count);
        switch (mode) {
            // This is v² / (2 × distance) with count in metres, or count × 0.1 units. For 90 km/h
            // and 100 m it gives 0.0069456 / 20 × 1000, about 0.347 per tick, which takes a speed
            // of 83.34 to 0 in about 240 ticks.
            case 2: car.accel = static_cast<float>(big_g / (c * 0.2) * 1000.0); break;
            case 3:
                car.stop_at = static_cast<float>(c * 0.1);
                // From 300 m on, the factor 1/60 stands for braking over 30 units, the point where
                // move_car starts to brake. Shorter distances are braked over their whole length.
                // Mode 4 does the same with 1/20 and 10 units.
                car.accel = static_cast<float>(count > 299 ? big_g * 0.016666666666666666 * 1000.0
                                                           : big_g / (c * 0.2) * 1000.0);
                break;
            case 4:
                if (ctx.obstacle_armed) {
                    car.stops = true;
                    car.stop_at = static_cast<float>(c * 0.1);
                    car.accel = static_cast<float>(count > 99 ? big_g * 0.05 * 1000.0 : big_g / (c * 0.2) * 1000.0);
                } else {
                    car.mode = 0;
                }
                break;
            // count is in thousandths of a km/h per second: 1000 gives about 0.0309 per tick, or
            // 0.926 over 30 ticks, which is 1 km/h.
            default: car.accel = static_cast<float>(c * kKmhToStep * 0.033333); break;
        }
        car.turned = k == 0 && !forward &&
                     (m == 30 || m == 31 || m == 52 || m == 53 || m == 32 || m == 33);
        car.joint_gate = kSpawnGate;
        traffic.cars.push_back(car);
    }
}

// Unlike spawn_car it starts from the engine's index plus an offset, not from a route spawn, and
// takes mode and direction straight from the request.
void spawn_consist(Traffic& traffic, const ConsistRequest& r, std::uint64_t engine_index,
                   const TrafficContext& ctx) {
    const Route& route = ctx.route;
    if (r.model >= ctx.traffic_models.size()) return;
    const std::optional<std::uint64_t> start = start_slot(route, engine_index, r.offset);
    if (!start) return;
    const bool forward = r.direction != 0;
    const std::vector<CarRecord> list = car_list(ctx.traffic_models[r.model], forward);

    const double v = static_cast<double>(r.speed);
    const double h = kKmhToSpeed * v;
    const double p = static_cast<double>(r.param);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const CarRecord& rec = list[k];
        TrafficCar car;
        car.model = r.model;
        car.look = rec;
        car.alt_look = rec;
        car.index = static_cast<std::int32_t>(k);
        car.forward = forward;
        car.mode = r.mode;
        if (r.keep) {
            place_back(route, car, *start, -rec.values[1]);
            car.lead = 0;
        } else {
            car.slot_a = *start;
            car.lead = rec.values[0];
        }
        finish_placement(route, car, kTailSteps);
        car.step = static_cast<float>(v * kKmhToStep);
        car.speed = static_cast<float>(h);
        // A braking distance of 0 gives an infinite deceleration: the car stands at once.
        car.accel = static_cast<float>(r.mode == 2 ? h * h / (p * 2.0) : p * kKmhToStep * 0.033333);
        car.joint_gate = kConsistGate;
        traffic.cars.push_back(car);
    }
}

// Cars pair up record by record, look from the first model and alt_look from the second, and
// surplus records of the longer list are left out. Positions come from the first model alone. An
// early return leaves coupling_flag untouched.
void place_obstacle(Traffic& traffic, const ObstacleRequest& r, std::uint64_t engine_index,
                    const TrafficContext& ctx) {
    const Route& route = ctx.route;
    if (r.model_a >= ctx.traffic_models.size() || r.model_b >= ctx.traffic_models.size()) return;
    const std::optional<std::uint64_t> start = start_slot(route, engine_index, r.distance);
    if (!start) return;
    const std::vector<CarRecord>& a = ctx.traffic_models[r.model_a].list_a;
    const std::vector<CarRecord>& b = ctx.traffic_models[r.model_b].list_a;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        TrafficCar car;
        car.model = r.model_a;
        car.look = a[i];
        car.alt_look = b[i];
        car.index = static_cast<std::int32_t>(i);
        car.forward = true;
        place_back(route, car, *start, -a[i].values[1]);
        finish_placement(route, car, kCouplingTailSteps);
        car.joint_gate = kConsistGate;
        traffic.cars.push_back(car);
    }
    traffic.coupling_flag = false;
}

void prepare(Traffic& traffic, const TrafficContext& ctx) {
    if (traffic.pending.code != kNoPendingSpawn) {
        // A countdown of 2 is lowered by two calls and the third spawns. The code is cleared first
        // so that the request runs once, and the sequence starts even if spawn_car placed nothing.
        if (traffic.pending.countdown == 0) {
            const std::uint8_t code = traffic.pending.code;
            traffic.pending.code = kNoPendingSpawn;
            spawn_car(traffic, traffic.pending.request, ctx);
            traffic.sequence_kind = code;
            traffic.sequence_tick = 0;
        } else {
            traffic.pending.countdown = wrapping_sub(traffic.pending.countdown, std::int32_t{1});
        }
    }

    if (traffic.sequence_kind != kNoSequence) {
        const std::uint32_t tick = traffic.sequence_tick;
        if (traffic.sequence_kind == 1) {
            if (tick == 40) traffic.sounds.push_back(sound_request(8, kSoundPlay));
            if (tick == 100) traffic.sounds.push_back(sound_request(8, kSoundRelease));
        } else if (traffic.sequence_kind >= 2) {
            if (tick == 45) {
                traffic.sounds.push_back(sound_request(1, kSoundPlay));
                traffic.sounds.push_back(sound_request(4, kSoundPlay));
            }
            if (tick == 100) traffic.sounds.push_back(sound_request(4, kSoundRelease));
        }
        // The sequence closes at tick 100, after the release sounds above have been queued; a
        // sound set for a later tick would not be reached.
        if (tick < 100) {
            traffic.sequence_tick = tick + 1;
        } else {
            traffic.sequence_kind = kNoSequence;
            traffic.sequence_tick = 0;
        }
    }

    // Cars that ran off the track graph go; the others keep their order.
    std::size_t kept = 0;
    // Each car is worked on as a copy and written to an index no greater than i, so no car is
    // overwritten before its turn. move_car may add sounds but must not add cars, as the loop runs
    // over that vector.
    for (std::size_t i = 0; i < traffic.cars.size(); ++i) {
        TrafficCar car = traffic.cars[i];
        if (!move_car(car, traffic, ctx)) continue;
        traffic.cars[kept++] = car;
    }
    traffic.cars.resize(kept);
}

}  // namespace vantrel::engine
