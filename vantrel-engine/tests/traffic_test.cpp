/*
 * Checks how other trains are spawned, moved, heard and drawn beside the player's cab, using
 * synthetic routes and models instead of real game data. A request goes through spawn_car,
 * spawn_consist or place_obstacle and becomes cars in a Traffic, which prepare then advances tick
 * by tick; emit_sounds and poses read the result. TrafficFixture owns the route, models and drive
 * inputs and hands them to each call as a fresh TrafficContext. Most expected values are compared
 * with exact equality, so steps and positions are often multiples of binary fractions, such as the
 * 0.125 units between track points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "vantrel/base/x87.hpp"
#include "vantrel/engine/rules_state.hpp"
#include "vantrel/engine/traffic.hpp"
#include "vantrel/testkit/route_builder.hpp"
#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::engine {
namespace {

using testkit::RouteBuilder;

// A failed parse is reported with ADD_FAILURE because the fatal ASSERT macros need a function
// returning void. The caller then gets an empty Route and keeps running.
Route parse(const RouteBuilder& b) {
    auto r = Route::parse(b.bytes());
    if (!r) ADD_FAILURE() << to_string(r.error());
    return r ? std::move(*r) : Route{};
}

// Copies the table in order, so the position in the vector is the model number that requests and
// the tests below use.
std::vector<TrafficModel> synthetic_models() {
    const testkit::SyntheticGame g = testkit::synthetic_game();
    std::vector<TrafficModel> out;
    for (const auto& m : g.exe.traffic_models) out.push_back({m.list_a, m.list_b, m.value});
    return out;
}

// The four words follow the id, so id 100 gives 101 to 104. The pose tests rely on this to
// recognise the five model ids of one look.
CarRecord car_record(std::int32_t id, float lead, float offset) {
    CarRecord c;
    c.id = id;
    for (std::uint32_t j = 0; j < 4; ++j) c.words[j] = static_cast<std::uint32_t>(id) + j + 1;
    c.values = {lead, offset};
    return c;
}

// Three cars 2 units apart, ids base, base + 5, base + 10.
std::vector<CarRecord> three_cars(std::int32_t base) {
    // Leads of 0, 2, 4 and offsets of 0, -2, -4 describe the same spacing twice: once as a
    // distance to wait, once as a distance back along the track.
    return {car_record(base, 0, 0), car_record(base + 5, 2, -2), car_record(base + 10, 4, -4)};
}

// Requests are compared as whole words, so both the sound id and the play flag have to match.
std::uint32_t play(std::uint16_t id) { return sound_request(id, kSoundPlay); }

// Tests change tick, dist and armed directly between calls. This works because ctx() builds a new
// context each time and so picks up the current values.
struct TrafficFixture {
    explicit TrafficFixture(Route r) : route(std::move(r)) {}
    Route route;
    std::vector<TrafficModel> models = synthetic_models();
    Traffic traffic;
    std::uint32_t tick = 0;
    std::int32_t dist = 500;
    bool armed = false;

    TrafficContext ctx() const { return TrafficContext{route, models, tick, dist, armed}; }
    // Turns a point number on the main line into an index into route.slots. The two differ as soon
    // as segment 0 does not begin at slot 0, so tests should not use bare point numbers as slots.
    std::size_t main_slot(std::size_t point) const { return route.segments[0].first + point; }
    // One tick as the drive runs it: the list emptied, then prepare.
    std::vector<std::uint32_t> tick_once() {
        // Without this the returned list would also hold the requests of earlier ticks, and the
        // tests that expect one sound at one tick would fail.
        traffic.sounds.clear();
        prepare(traffic, ctx());
        // Advanced after prepare, so the first call runs with tick 0 unless a test sets another
        // value.
        ++tick;
        return traffic.sounds;
    }
};

// Has a siding linked to the main line and two route spawns: number 0 on the main line at point
// 1700, number 1 in the siding at point 20.
TrafficFixture route_a() { return TrafficFixture{parse(testkit::synthetic_route_a())}; }
// A single straight line along +z with points 0.125 apart, which lets the tests work out positions
// by hand.
TrafficFixture minimal(std::size_t points = 400) { return TrafficFixture{parse(RouteBuilder::minimal(points))}; }

// A car placed by hand on the main line, `back` steps between its reference points.
TrafficCar car_at(const TrafficFixture& f, std::size_t point, bool forward, float step, std::uint64_t back = 10) {
    // Bypasses the spawn functions, so motion, sound and pose tests do not depend on how a consist
    // is built.
    TrafficCar c;
    c.model = 2;
    c.slot_a = f.main_slot(point);
    // The second reference point trails the first in the travel direction: a car at point 100 has
    // it at 90 when forward and at 110 when oncoming. For a forward car the point must be at least
    // `back`, because the subtraction is unsigned.
    c.slot_b = forward ? c.slot_a - back : c.slot_a + back;
    // The previous position starts equal to the current one, so a pose taken before any tick has
    // no movement to blend.
    c.prev_a = c.slot_a;
    c.prev_b = c.slot_b;
    c.forward = forward;
    c.step = step;
    // Speed and step describe the same motion at a ratio of 1000. Braking and accelerating change
    // the speed and derive the step from it, so a car set up with another ratio would jump on its
    // first such tick.
    c.speed = step * 1000.0f;
    c.look = car_record(100, 0, 0);
    // A different id from the normal look, so a pose shows by its model ids which of the two was
    // drawn.
    c.alt_look = car_record(200, 0, 0);
    return c;
}

// The record's mask 0x0006 has bits 1 and 2 set, so states 1 and 2 allow the spawn while 0 and 3
// do not. States 17 and 18 are allowed as well: adding 16 selects the same bit.
TEST(Traffic, StageSpawnRecordsMapToRequestsAndMasks) {
    const StageSpawn rec{{0x43, 70, 200, -1, 2, 900, 0x0006, 1}};
    EXPECT_EQ(from_stage_spawn(rec), (SpawnRequest{0x43, 70, 200, -1, 1}));
    EXPECT_EQ(stage_spawn_station(rec), 2);
    EXPECT_EQ(stage_spawn_distance(rec), 900);
    const std::pair<std::uint8_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {17, true}, {18, true}};
    for (const auto& [state, allowed] : cases) EXPECT_EQ(stage_spawn_allowed(rec, state), allowed) << int{state};
    // The second argument is the request and the third the code, which later becomes the kind of
    // the sound sequence.
    const PendingSpawn p(4, from_stage_spawn(rec), 2);
    EXPECT_EQ(p.countdown, 4);
    EXPECT_EQ(p.code, 2);
    EXPECT_EQ(PendingSpawn{}.code, kNoPendingSpawn);
}

TEST(Traffic, SpawnCarPlacesAConsistFromTheRouteSpawn) {
    TrafficFixture f = route_a();
    // Route spawn 0: id 3 (model 2), base direction 1, main-line point 1700; flags 0 keep the
    // base direction, so the consist runs forward on list B with the cars at their offsets.
    spawn_car(f.traffic, SpawnRequest{0, 70, 0, -1, 0}, f.ctx());
    ASSERT_EQ(f.traffic.cars.size(), 3u);
    const std::size_t start = f.main_slot(1700);
    for (std::size_t k = 0; k < 3; ++k) {
        const TrafficCar& c = f.traffic.cars[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(c.model, 2u);
        EXPECT_TRUE(c.forward);
        EXPECT_EQ(c.look, f.models[2].list_b[k]);
        EXPECT_EQ(c.alt_look, c.look);
        EXPECT_EQ(c.index, static_cast<std::int32_t>(k));
        EXPECT_EQ(c.mode, 0u);
        EXPECT_EQ(c.lead, 0.0f);
        // The starting value for consists from spawn_car; spawn_consist and place_obstacle start
        // theirs at 9000. The joint sound test shows how a forward car lowers it.
        EXPECT_EQ(c.joint_gate, 10000u);
        // 70 km/h gives a step of 0.06482 units a tick and a speed of 64.82, the ratio of 1000
        // that the motion code keeps.
        EXPECT_EQ(c.step, static_cast<float>(70 * 9.26e-4));
        EXPECT_EQ(c.speed, static_cast<float>(70 * 0.926));
        EXPECT_EQ(c.slot_b, c.slot_a - 10);
        EXPECT_FALSE(c.turned);
    }
    // 2 units back: 15 whole steps leave exactly -0.125 (the loop stops at -0.125 itself).
    EXPECT_EQ(f.traffic.cars[0].slot_a, start);
    EXPECT_EQ(f.traffic.cars[0].t, 0.0f);
    EXPECT_EQ(f.traffic.cars[1].slot_a, start - 15);
    EXPECT_EQ(f.traffic.cars[1].t, -0.125f);
    // The third car sits 4 units back: 31 steps of 0.125 cover 3.875 and the remaining -0.125
    // stays in t.
    EXPECT_EQ(f.traffic.cars[2].slot_a, start - 31);
    EXPECT_EQ(f.traffic.cars[2].t, -0.125f);

    // Bit 5 turns the consist round: oncoming on list A, offsets walked towards higher slots.
    Traffic turned;
    spawn_car(turned, SpawnRequest{0x20, 70, 0, -1, 0}, f.ctx());
    ASSERT_EQ(turned.cars.size(), 3u);
    EXPECT_FALSE(turned.cars[1].forward);
    EXPECT_EQ(turned.cars[1].look, f.models[2].list_a[1]);
    EXPECT_EQ(turned.cars[1].slot_a, start + 15);
    EXPECT_EQ(turned.cars[1].t, 0.125f);
    // 15 steps for the car's offset and 10 more to its trailing point, which for an oncoming car
    // lies at the higher slot.
    EXPECT_EQ(turned.cars[1].slot_b, start + 25);
}

// A request that cannot be resolved must leave the Traffic as it was, with no partly built
// consist.
TEST(Traffic, SpawnCarIgnoresMissingSpawnsModelsAndSlots) {
    TrafficFixture f = route_a();
    RouteBuilder b = RouteBuilder::minimal();
    // The first spawn has a place but an id that yields no model; the second has a usable id but
    // no place. Each therefore fails for one reason only.
    b.spawns = {{1, 0, testkit::SlotRef::at(0, 100)}, {3, 0, std::nullopt}};
    TrafficFixture m{parse(b)};
    struct Case { const TrafficFixture* fx; SpawnRequest r; const char* what; };
    // The fields are flags, speed, count, model and route spawn. Model -1 is valid and takes the
    // model from the route spawn's id (id 3 gives model 2), so -2 is the first negative value that
    // counts as an error. The table holds 79 models, which makes 79 the first number past it.
    const Case cases[] = {
        {&f, {0, 70, 0, -1, 2}, "route spawn past the table"},
        {&f, {0, 70, 0, -1, -1}, "negative route spawn"},
        {&f, {0, 70, 0, 79, 0}, "model past the table"},
        {&f, {0, 70, 0, -2, 0}, "negative model"},
        {&m, {0, 70, 0, -1, 0}, "route spawn id 1 names no model"},
        {&m, {0, 70, 0, 2, 1}, "route spawn without a slot"},
    };
    for (const Case& c : cases) {
        Traffic t;
        spawn_car(t, c.r, c.fx->ctx());
        EXPECT_TRUE(t.cars.empty()) << c.what;
        EXPECT_EQ(t.rand_state, 0u) << c.what;
    }
}

// Bit 6 of the flags, or mode 6, changes the speed by 15 minus a remainder. The remainders 7 and
// 20 in the notes are those of 38 and 7584 divided by 31, so 70 becomes 78 and 40 becomes 35.
TEST(Traffic, RandomSpeedDrawsAroundTheGivenSpeed) {
    struct Case { std::uint32_t state; std::uint32_t tick; std::int32_t flags; std::int32_t kmh; std::int32_t g; std::uint32_t next; std::uint32_t mode; };
    // The expected next state is a multiple of the tick: 54033 is 7719 x 7 and 57492 is 19164 x 3.
    // That is why tick 0 leaves 0 behind. A result below 0 is replaced by 10 (3 - 5 = -2), whereas
    // exactly 0 is kept.
    const Case cases[] = {
        {0, 7, 6, 70, 78, 54033, 0},               // r = 38: 15 - 7 = +8; flags 6 run in mode 0
        {12345, 3, 0x40, 40, 35, 57492, 0},        // r = 7584: 15 - 20 = -5
        {12345, 3, 0x41, 3, 10, 57492, 1},         // below 0 becomes 10
        {12345, 3, 0x40, 5, 0, 57492, 0},          // 0 itself stays
        {0xDEADBEEF, 1000, 0x40, 50, 49, 16920000, 0},
        {0, 0, 6, 70, 78, 0, 0},                   // tick 0 resets the state to 0
    };
    for (const Case& c : cases) {
        TrafficFixture f = route_a();
        f.traffic.rand_state = c.state;
        // Must be set before the spawn, because the tick goes into the state that the draw leaves
        // behind.
        f.tick = c.tick;
        spawn_car(f.traffic, SpawnRequest{c.flags, c.kmh, 0, -1, 0}, f.ctx());
        ASSERT_FALSE(f.traffic.cars.empty());
        const TrafficCar& car = f.traffic.cars[0];
        EXPECT_EQ(car.step, static_cast<float>(c.g * 9.26e-4)) << c.state << " " << c.kmh;
        EXPECT_EQ(car.speed, static_cast<float>(c.g * 0.926)) << c.state << " " << c.kmh;
        EXPECT_EQ(f.traffic.rand_state, c.next) << c.state;
        EXPECT_EQ(car.mode, c.mode) << c.flags;
    }
    // Without the flag no draw happens.
    TrafficFixture f = route_a();
    // Any nonzero value would do; it shows that a spawn without the random flag does not touch the
    // generator.
    f.traffic.rand_state = 99;
    spawn_car(f.traffic, SpawnRequest{0, 70, 0, -1, 0}, f.ctx());
    EXPECT_EQ(f.traffic.rand_state, 99u);
    EXPECT_EQ(f.traffic.cars[0].step, static_cast<float>(70 * 9.26e-4));
}

// The braking rate is the usual v² / 2d, with the distance d being a tenth of the count. For a
// count of 100 that is 10 units, hence the divisor 100 x 0.2 = 20; the factor 1000 converts from
// step to speed.
TEST(Traffic, MotionParametersFollowTheMode) {
    const double g = 60 * 9.26e-4;
    const double gg = g * g;
    struct Case { std::int32_t flags; std::int32_t count; bool armed; std::uint32_t mode; double accel; double stop_at; bool stops; };
    // From a count of 300 in mode 3 and 100 in mode 4 the rate is fixed at 1/60 and 1/20, the
    // values the formula reaches at 30 and 10 units. The rows at 299 and 99 hold the last counts
    // before that. Mode 4 with the obstacle disarmed falls back to mode 0, and in modes 0 and 1
    // the count is scaled like a speed to give the acceleration.
    const Case cases[] = {
        {2, 100, false, 2, gg / (100 * 0.2) * 1000, 0, false},
        {3, 300, false, 3, gg * 0.016666666666666666 * 1000, 300 * 0.1, false},
        {3, 299, false, 3, gg / (299 * 0.2) * 1000, 299 * 0.1, false},
        {4, 100, true, 4, gg * 0.05 * 1000, 100 * 0.1, true},
        {4, 99, true, 4, gg / (99 * 0.2) * 1000, 99 * 0.1, true},
        {4, 100, false, 0, 0, 0, false},
        {1, 50, false, 1, 50 * 9.26e-4 * 0.033333, 0, false},
        {0, 50, false, 0, 50 * 9.26e-4 * 0.033333, 0, false},
    };
    for (const Case& c : cases) {
        TrafficFixture f = route_a();
        f.armed = c.armed;
        // Model 2 is named in the request, so the result does not depend on the route spawn's id.
        spawn_car(f.traffic, SpawnRequest{c.flags, 60, c.count, 2, 0}, f.ctx());
        ASSERT_EQ(f.traffic.cars.size(), 3u);
        for (const TrafficCar& car : f.traffic.cars) {
            SCOPED_TRACE(testing::Message() << c.flags << " " << c.count);
            EXPECT_EQ(car.mode, c.mode);
            EXPECT_EQ(car.accel, static_cast<float>(c.accel));
            EXPECT_EQ(car.stop_at, static_cast<float>(c.stop_at));
            EXPECT_EQ(car.stops, c.stops);
        }
    }
}

TEST(Traffic, MovingModesStartAtTheSpawnWithALead) {
    TrafficFixture f = route_a();
    const std::size_t start = f.main_slot(1700);
    // Mode 1 without bit 4: every car stands at the start and waits for its lead.
    spawn_car(f.traffic, SpawnRequest{1, 60, 0, 2, 0}, f.ctx());
    ASSERT_EQ(f.traffic.cars.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(f.traffic.cars[k].slot_a, start);
        EXPECT_EQ(f.traffic.cars[k].t, 0.0f);
        // The lead replaces the offset: cars 0, 1 and 2 share one slot and start moving 0, 2 and 4
        // units apart. Having both would double the spacing.
        EXPECT_EQ(f.traffic.cars[k].lead, 2.0f * static_cast<float>(k));
    }
    // Bit 4 places them at their offsets at once.
    Traffic placed;
    spawn_car(placed, SpawnRequest{0x11, 60, 0, 2, 0}, f.ctx());
    EXPECT_EQ(placed.cars[2].slot_a, start - 31);
    EXPECT_EQ(placed.cars[2].lead, 0.0f);
    // Mode 5 with a count first moves the start `count` steps on, then runs as mode 0.
    Traffic ahead;
    // The 40 steps are applied to the common start before the offsets, so the second car ends up
    // at 40 - 15 = 25 steps past the spawn.
    spawn_car(ahead, SpawnRequest{5, 60, 40, 2, 0}, f.ctx());
    ASSERT_EQ(ahead.cars.size(), 3u);
    EXPECT_EQ(ahead.cars[0].slot_a, start + 40);
    EXPECT_EQ(ahead.cars[0].mode, 0u);
    EXPECT_EQ(ahead.cars[1].slot_a, start + 40 - 15);
    EXPECT_EQ(ahead.cars[0].accel, 0.0f);
    // Mode 5 without a count waits with its lead.
    Traffic waiting;
    // The same mode with a count of 0 keeps mode 5 and its waiting, so the count alone decides
    // between the two behaviours.
    spawn_car(waiting, SpawnRequest{5, 60, 0, 2, 0}, f.ctx());
    EXPECT_EQ(waiting.cars[1].mode, 5u);
    EXPECT_EQ(waiting.cars[1].slot_a, start);
    EXPECT_EQ(waiting.cars[1].lead, 2.0f);
}

// Several model numbers have rules of their own. The table entries are replaced by lists with
// distinct ids, so the first id shows which list was used and in which order.
TEST(Traffic, SpecialModelsTurnReverseAndShiftTheirConsists) {
    TrafficFixture f = route_a();
    const std::size_t start = f.main_slot(1700);
    f.models[30] = {three_cars(300), three_cars(310), 0};
    f.models[72] = {three_cars(720), three_cars(730), 0};
    f.models[8] = {three_cars(800), three_cars(810), 8};
    // List A has two cars and list B three, so the size of the consist also tells the lists apart.
    f.models[67] = {{car_record(670, 1.5f, 0), car_record(675, 3.0f, -2)}, three_cars(680), 0};

    // An oncoming consist of model 30: its first car is drawn turned round.
    spawn_car(f.traffic, SpawnRequest{0x20, 60, 0, 30, 0}, f.ctx());
    ASSERT_EQ(f.traffic.cars.size(), 3u);
    EXPECT_TRUE(f.traffic.cars[0].turned);
    EXPECT_FALSE(f.traffic.cars[1].turned);
    // A forward one is not.
    Traffic fwd;
    spawn_car(fwd, SpawnRequest{0, 60, 0, 30, 0}, f.ctx());
    EXPECT_FALSE(fwd.cars[0].turned);

    // Above 69 the start moves one step in the travel direction.
    Traffic shifted;
    // The flags make the consist oncoming, so one step in its travel direction is towards lower
    // slots.
    spawn_car(shifted, SpawnRequest{0x20, 60, 0, 72, 0}, f.ctx());
    EXPECT_EQ(shifted.cars[0].slot_a, start - 1);
    EXPECT_EQ(shifted.cars[0].look.id, 720);

    // Value 8: a forward consist takes list A backwards, its offsets measured from the new
    // first car.
    Traffic reversed;
    spawn_car(reversed, SpawnRequest{0, 60, 0, 8, 0}, f.ctx());
    ASSERT_EQ(reversed.cars.size(), 3u);
    EXPECT_EQ(reversed.cars[0].look.id, 810);
    EXPECT_EQ(reversed.cars[2].look.id, 800);
    // The offsets are mirrored along with the order: 0, -2, -4 on the cars 800, 805, 810 become 0,
    // -2, -4 on 810, 805, 800. Without that the new first car would start 4 units back.
    EXPECT_EQ(reversed.cars[0].look.values[1], 0.0f);
    EXPECT_EQ(reversed.cars[2].look.values[1], -4.0f);
    EXPECT_EQ(reversed.cars[0].slot_a, start);
    EXPECT_EQ(reversed.cars[1].slot_a, start - 15);

    // The coupling train: against the base direction, list B when oncoming, in order, 12
    // steps between its points, the lead negated.
    Traffic coupling;
    // Mode 1 makes the cars wait with their leads, so the negated lead can be seen: the second
    // car's 2 becomes -2.
    spawn_car(coupling, SpawnRequest{1, 60, 0, 67, 0}, f.ctx());
    ASSERT_EQ(coupling.cars.size(), 3u);
    EXPECT_FALSE(coupling.cars[0].forward);
    EXPECT_EQ(coupling.cars[0].look.id, 680);
    EXPECT_EQ(coupling.cars[0].slot_b, start + 12);
    EXPECT_EQ(coupling.cars[1].lead, -2.0f);
    // A spawn with base direction 0 (the siding's) runs it forward on list A.
    Traffic siding;
    // The direction rule is the same as above, the opposite of the base direction. Only the route
    // spawn differs, and with it direction, list and number of cars.
    spawn_car(siding, SpawnRequest{1, 60, 0, 67, 1}, f.ctx());
    ASSERT_EQ(siding.cars.size(), 2u);
    EXPECT_TRUE(siding.cars[0].forward);
    EXPECT_EQ(siding.cars[0].look.id, 670);
    EXPECT_EQ(siding.cars[0].lead, -1.5f);
    EXPECT_EQ(siding.cars[0].slot_b, siding.cars[0].slot_a - 12);
}

TEST(Traffic, SpawnConsistPlacesCarsFromTheTrain) {
    TrafficFixture f = route_a();
    // Model 5 has the value 3: direction 1 runs list A backwards.
    ConsistRequest r{5, 100, 2, 80, 50, 1, true};
    spawn_consist(f.traffic, r, 400, f.ctx());
    ASSERT_EQ(f.traffic.cars.size(), 4u);
    // The start counts from the segment's first slot: the train's own position, plus the requested
    // offset, plus one.
    const std::size_t start = f.route.segments[0].first + 400 + 100 + 1;
    const double h = 0.926 * 80;
    for (std::size_t k = 0; k < 4; ++k) {
        const TrafficCar& c = f.traffic.cars[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(c.look.id, f.models[5].list_a[3 - k].id);
        EXPECT_TRUE(c.forward);
        EXPECT_EQ(c.mode, 2u);
        EXPECT_EQ(c.step, static_cast<float>(80 * 9.26e-4));
        EXPECT_EQ(c.speed, static_cast<float>(h));
        // Here the count is the braking distance itself: 74.08² / (2 x 50) is about 54.88.
        // spawn_car instead takes a tenth of the count as the distance, so the two results are not
        // interchangeable.
        EXPECT_EQ(c.accel, static_cast<float>(h * h / (50 * 2.0)));
        EXPECT_EQ(c.joint_gate, 9000u);
        EXPECT_EQ(c.lead, 0.0f);
        EXPECT_EQ(c.slot_b, c.slot_a - 10);
    }
    EXPECT_EQ(f.traffic.cars[0].slot_a, start);
    EXPECT_EQ(f.traffic.cars[1].slot_a, start - 15);

    // Without keep the cars wait at the start with their leads; another mode's acceleration.
    Traffic lead;
    spawn_consist(lead, ConsistRequest{2, -10, 1, 100, 30, 0, false}, 400, f.ctx());
    ASSERT_EQ(lead.cars.size(), 3u);
    EXPECT_FALSE(lead.cars[2].forward);
    EXPECT_EQ(lead.cars[2].look, f.models[2].list_a[2]);
    // The offset is now -10 instead of 100, hence 110 slots below the earlier start. The third car
    // stands there too, since its 4 units are in the lead.
    EXPECT_EQ(lead.cars[2].slot_a, start - 110);
    EXPECT_EQ(lead.cars[2].lead, 4.0f);
    EXPECT_EQ(lead.cars[2].slot_b, lead.cars[2].slot_a + 10);
    EXPECT_EQ(lead.cars[2].accel, static_cast<float>(30 * 9.26e-4 * 0.033333));

    struct Case { ConsistRequest r; std::uint64_t engine; const char* what; };
    // The start mixes a signed offset with unsigned slot numbers, so the rows cover a result below
    // 0, a result past the table, the one offset without a positive counterpart and a sum that
    // exceeds 64 bits. Each must be rejected before a slot is read.
    const Case ignored[] = {
        {{79, 0, 0, 80, 0, 1, true}, 400, "model past the table"},
        {{2, -403, 0, 80, 0, 1, true}, 400, "start before slot 0"},
        {{2, std::numeric_limits<std::int64_t>::min(), 0, 80, 0, 1, true}, 400, "offset that cannot be negated"},
        {{2, 0, 0, 80, 0, 1, true}, f.route.slots.size(), "start past the slots"},
        {{2, std::numeric_limits<std::int64_t>::max(), 0, 80, 0, 1, true},
         std::numeric_limits<std::uint64_t>::max() - 1, "overflowing start"},
    };
    for (const Case& c : ignored) {
        Traffic t;
        spawn_consist(t, c.r, c.engine, f.ctx());
        EXPECT_TRUE(t.cars.empty()) << c.what;
    }
}

// An obstacle carries two models at once: the first is its normal look and the second the one
// drawn while the coupling flag is set. Clearing the flag makes a new obstacle begin with its
// normal look.
TEST(Traffic, PlaceObstacleTakesBothLooksAndClearsTheCouplingFlag) {
    TrafficFixture f = route_a();
    f.traffic.coupling_flag = true;
    place_obstacle(f.traffic, ObstacleRequest{true, 2, 3, 50}, 600, f.ctx());
    // The shorter list (model 3, two cars) decides.
    ASSERT_EQ(f.traffic.cars.size(), 2u);
    // The same start rule as spawn_consist: train position plus offset plus one.
    const std::size_t start = f.route.segments[0].first + 600 + 50 + 1;
    for (std::size_t i = 0; i < 2; ++i) {
        const TrafficCar& c = f.traffic.cars[i];
        EXPECT_EQ(c.model, 2u);
        EXPECT_EQ(c.look, f.models[2].list_a[i]);
        EXPECT_EQ(c.alt_look, f.models[3].list_a[i]);
        EXPECT_TRUE(c.forward);
        EXPECT_EQ(c.mode, 0u);
        EXPECT_EQ(c.step, 0.0f);
        EXPECT_EQ(c.joint_gate, 9000u);
        // Obstacle cars span 12 steps between their points, not the 10 of ordinary consists.
        EXPECT_EQ(c.slot_b, c.slot_a - 12);
    }
    EXPECT_EQ(f.traffic.cars[1].slot_a, start - 15);
    EXPECT_FALSE(f.traffic.coupling_flag);

    // The second model is past the table, so the request is dropped before anything changes; the
    // flag must survive along with the empty car list.
    Traffic none;
    none.coupling_flag = true;
    place_obstacle(none, ObstacleRequest{true, 2, 79, 50}, 600, f.ctx());
    EXPECT_TRUE(none.cars.empty());
    EXPECT_TRUE(none.coupling_flag);
}

TEST(Traffic, BrakingStartsThirtyOrTenUnitsBeforeTheStop) {
    // Exact steps of 0.5: before tick k the car has travelled 0.5 (k - 1).
    struct Case { std::uint32_t mode; int brakes_on_tick; };
    // With the stop at 40 units, mode 3 brakes beyond 10 and mode 4 beyond 30. Tick 21 finds
    // exactly 10 travelled and does not brake yet; tick 22 finds 10.5 and does. The comparison is
    // therefore strict, and the same holds for 61 and 62.
    for (const Case c : {Case{3, 22}, Case{4, 62}}) {
        TrafficFixture f = minimal(2000);
        TrafficCar car = car_at(f, 100, true, 0.5f);
        car.mode = c.mode;
        car.stop_at = 40.0f;
        car.accel = 100.0f;
        f.traffic.cars = {car};
        int braked = 0;
        // The limit of 80 ticks ends the loop if braking does not start; braked then stays 0 and
        // the check fails.
        for (int k = 1; k <= 80 && braked == 0; ++k) {
            f.tick_once();
            if (f.traffic.cars[0].mode == 2) braked = k;
        }
        EXPECT_EQ(braked, c.brakes_on_tick) << c.mode;
        // Braking: the speed falls by accel a tick down to 0, the step follows it.
        std::vector<float> speeds;
        for (int k = 0; k < 6; ++k) {
            f.tick_once();
            speeds.push_back(f.traffic.cars[0].speed);
        }
        // The first value is 400, not 500, because the tick that switches to mode 2 leaves the
        // speed alone. The last two show that the speed is held at 0 and does not go negative.
        EXPECT_EQ(speeds, (std::vector<float>{400, 300, 200, 100, 0, 0})) << c.mode;
        EXPECT_EQ(f.traffic.cars[0].step, 0.0f);
        EXPECT_EQ(f.traffic.cars[0].moved, 0.0f);
    }
}

// Three cars share one Traffic, so the same ticks show that a change in one does not disturb the
// others.
TEST(Traffic, AcceleratingAndWaitingCars) {
    TrafficFixture f = minimal(2000);
    // A stopping car with the obstacle disarmed accelerates and coasts from 0.08334 on.
    TrafficCar fast = car_at(f, 100, true, 0.08f);
    // Mode 4 needs an armed obstacle. With it disarmed the car changes to mode 1 and gains speed
    // in the same tick, from 80 to 81.
    fast.mode = 4;
    fast.stops = true;
    fast.accel = 1.0f;
    fast.stop_at = 100.0f;
    // Mode 5 waits for the train to reach its stop; the coupling train never stops waiting.
    TrafficCar waiting = car_at(f, 300, true, 0.0f);
    waiting.mode = 5;
    waiting.accel = 1.0f;
    TrafficCar coupling = waiting;
    coupling.model = 67;
    f.traffic.cars = {fast, waiting, coupling};
    // Any distance other than 0 means the train has not reached its stop, so the cars in mode 5
    // keep waiting.
    f.dist = 1;
    f.tick_once();
    EXPECT_EQ(f.traffic.cars[0].mode, 1u);
    EXPECT_EQ(f.traffic.cars[0].speed, 81.0f);
    EXPECT_EQ(f.traffic.cars[0].step, static_cast<float>(81.0 * 0.001));
    EXPECT_TRUE(f.traffic.cars[0].stops);
    EXPECT_EQ(f.traffic.cars[2].joint_gate, 10000u);
    f.tick_once();
    f.tick_once();
    EXPECT_EQ(f.traffic.cars[0].mode, 1u);
    // After three ticks the step is 0.083, just below 0.08334, so the car still accelerates and
    // still counts as a stopping car.
    EXPECT_TRUE(f.traffic.cars[0].stops);
    f.tick_once();  // speed 84: 0.084 >= 0.08334
    EXPECT_EQ(f.traffic.cars[0].mode, 0u);
    EXPECT_FALSE(f.traffic.cars[0].stops);
    EXPECT_EQ(f.traffic.cars[1].mode, 5u);

    f.dist = 0;
    // A single request is expected although two cars are in mode 5, because only the ordinary one
    // sets off.
    EXPECT_EQ(f.tick_once(), std::vector<std::uint32_t>{play(406)});
    EXPECT_EQ(f.traffic.cars[1].mode, 1u);
    EXPECT_EQ(f.traffic.cars[1].speed, 0.0f);  // the accelerating step begins next tick
    EXPECT_EQ(f.traffic.cars[2].mode, 5u);
    // The gate was still 10000 after the tick at distance 1, so it is the arrival at the stop that
    // makes the waiting coupling train count down.
    EXPECT_EQ(f.traffic.cars[2].joint_gate, 9999u);
    f.tick_once();
    EXPECT_EQ(f.traffic.cars[1].speed, 1.0f);

    // An armed obstacle keeps a stopping car in its mode.
    TrafficFixture g = minimal(2000);
    // The car has travelled nothing and its stop is 100 units away, so it is also too early to
    // brake: mode and speed both stay.
    g.armed = true;
    g.traffic.cars = {fast};
    g.tick_once();
    EXPECT_EQ(g.traffic.cars[0].mode, 4u);
    EXPECT_EQ(g.traffic.cars[0].speed, 80.0f);
}

TEST(Traffic, ALeadRunsOutBeforeTheCarMoves) {
    for (const bool forward : {true, false}) {
        TrafficFixture f = minimal(2000);
        TrafficCar car = car_at(f, 500, forward, 0.25f);
        // With a step of 0.25 the lead goes 0.375, 0.125, -0.125. The overshoot of 0.125 is what
        // the car moves in the third tick, so no distance is lost when the wait ends.
        car.lead = 0.625f;
        f.traffic.cars = {car};
        std::vector<float> ts, moved, leads;
        for (int k = 0; k < 4; ++k) {
            f.tick_once();
            ts.push_back(f.traffic.cars[0].t);
            moved.push_back(f.traffic.cars[0].moved);
            leads.push_back(f.traffic.cars[0].lead);
        }
        const float s = forward ? 1.0f : -1.0f;
        EXPECT_EQ(leads, (std::vector<float>{0.375f, 0.125f, -0.125f, -0.125f}));
        EXPECT_EQ(moved, (std::vector<float>{0, 0, 0.125f * s, 0.25f * s}));
        // The fourth tick: t = 0.125 + 0.25 takes two steps of 0.125 and keeps 0.125.
        EXPECT_EQ(ts, (std::vector<float>{0, 0, 0.125f * s, 0.125f * s}));
        // The car has moved 0.375 units in all: two steps of 0.125 in the slot number and the rest
        // in t.
        EXPECT_EQ(f.traffic.cars[0].slot_a, f.main_slot(forward ? 502 : 498));
        // The waiting ticks count as run distance.
        EXPECT_EQ(f.traffic.cars[0].travelled, 1.0f);
    }
}

TEST(Traffic, CarsLeaveAtTheEndsOfTheTrackGraph) {
    // Segment 0 with markers but no links: the end marker does not lead anywhere.
    {
        TrafficFixture f = minimal(400);
        // The second car is far from the end, so the falling count can be put down to the first
        // one alone.
        f.traffic.cars = {car_at(f, 397, true, 0.125f), car_at(f, 200, true, 0.125f)};
        std::vector<std::size_t> counts;
        for (int k = 0; k < 5; ++k) {
            f.tick_once();
            counts.push_back(f.traffic.cars.size());
        }
        // A t of exactly 0.125 stays; then 397 -> 398 -> 399 -> the end marker, and the step
        // after it cannot be taken.
        EXPECT_EQ(counts, (std::vector<std::size_t>{2, 2, 2, 2, 1}));
        // In five ticks the survivor took four steps, since its first 0.125 stayed in t. Removing
        // the car before it in the list must not make it miss a tick.
        EXPECT_EQ(f.traffic.cars[0].slot_a, f.main_slot(204));
    }
    // No markers at all: stepping past the last or before the first slot ends the car (and
    // never indexes outside the slots).
    {
        RouteBuilder b = RouteBuilder::minimal(100);
        b.segments[0].start_marker = false;
        b.segments[0].end_marker = false;
        b.stops = {};
        TrafficFixture f{parse(b)};
        ASSERT_EQ(f.route.slots.size(), 100u);
        // A step of 0.25 is more than t may hold, so both cars at the ends must take a step in the
        // very first tick.
        TrafficCar up = car_at(f, 99, true, 0.25f);
        TrafficCar down = car_at(f, 0, false, 0.25f);
        f.traffic.cars = {up, down, car_at(f, 50, true, 0.0f)};
        f.tick_once();
        ASSERT_EQ(f.traffic.cars.size(), 1u);
        // The car with step 0 stays put, which identifies it as the survivor. Without a start
        // marker, point and slot numbers are the same here.
        EXPECT_EQ(f.traffic.cars[0].slot_a, 50u);
    }
}

TEST(Traffic, CarsFollowTheSidingLinksBothWays) {
    TrafficFixture f = route_a();
    // Taken from the parsed route, so the links are compared with what the parser resolved and not
    // with builder values.
    const Segment& side = f.route.segments[1];
    // Route spawn 1 stands in the siding (point 20), base direction 0: bit 5 runs it forward.
    spawn_car(f.traffic, SpawnRequest{0x20, 108, 0, 3, 1}, f.ctx());
    ASSERT_EQ(f.traffic.cars.size(), 2u);
    EXPECT_EQ(f.traffic.cars[0].slot_a, side.first + 20);
    std::vector<std::uint64_t> seen;
    // 108 km/h gives a step of about 0.1, less than the 0.125 between points, so a car takes at
    // most one step a tick. Every slot it passes is thus recorded, and the end marker cannot be
    // skipped over.
    for (int k = 0; k < 400 && !f.traffic.cars.empty(); ++k) {
        f.tick_once();
        seen.push_back(f.traffic.cars[0].slot_a);
    }
    // Up to the end marker, then on from main-line point 1200.
    const auto at_end = std::find(seen.begin(), seen.end(), side.end);
    ASSERT_NE(at_end, seen.end());
    const auto rejoined = std::find(seen.begin(), seen.end(), *side.link_b);
    ASSERT_NE(rejoined, seen.end());
    // The order matters as much as the visits: the car has to reach the marker before it appears
    // on the main line.
    EXPECT_LT(at_end, rejoined);
    EXPECT_EQ(*side.link_b, f.main_slot(1200));
    for (const std::uint64_t s : seen) EXPECT_LT(s, f.route.slots.size());

    // The other way: out through the start marker onto main-line point 1000.
    Traffic back;
    spawn_car(back, SpawnRequest{0, 108, 0, 3, 1}, f.ctx());
    ASSERT_FALSE(back.cars.front().forward);
    bool rejoined_a = false;
    for (int k = 0; k < 40; ++k) {
        // Calls prepare directly because these cars live in a separate Traffic, not in the
        // fixture's own. 40 ticks cover about 4 units, enough for the 20 points to the start
        // marker and some way beyond.
        prepare(back, f.ctx());
        rejoined_a = rejoined_a || back.cars.front().slot_a == *side.link_a;
    }
    EXPECT_TRUE(rejoined_a);
    EXPECT_EQ(*side.link_a, f.main_slot(1000));
    // Having joined at point 1000, the car goes on towards lower slots, so its direction survives
    // the change of segment.
    EXPECT_LT(back.cars.front().slot_a, f.main_slot(1000));
}

TEST(Traffic, PendingSpawnFiresAfterItsCountdownAndStartsTheSequence) {
    TrafficFixture f = route_a();
    // A countdown of 2 means two ticks that only count, 2 to 1 to 0, and a spawn in the tick that
    // finds 0.
    f.traffic.pending = PendingSpawn(2, SpawnRequest{0, 70, 0, -1, 0}, 1);
    f.tick_once();
    f.tick_once();
    EXPECT_TRUE(f.traffic.cars.empty());
    EXPECT_EQ(f.traffic.pending.countdown, 0);
    EXPECT_EQ(f.traffic.sequence_kind, kNoSequence);
    f.tick_once();  // the third tick
    EXPECT_EQ(f.traffic.cars.size(), 3u);
    EXPECT_EQ(f.traffic.pending.code, kNoPendingSpawn);
    EXPECT_EQ(f.traffic.sequence_kind, 1);
    // Already 1, because the sequence runs its first step in the same tick as the spawn.
    EXPECT_EQ(f.traffic.sequence_tick, 1u);
}

TEST(Traffic, SoundSequencesPlayAtTheirTicks) {
    using Sounds = std::map<int, std::vector<std::uint32_t>>;
    // Added to a play request it stands for letting the sound go, so the expected lists pair a
    // start at tick 40 or 45 with a release at 100.
    const std::uint32_t release = 1;
    struct Case { std::uint8_t kind; Sounds expected; };
    // Kinds 2 and 7 expect the same sounds, while 0 is silent and 1 has its own.
    const Case cases[] = {
        {0, {}},
        {1, {{40, {play(8)}}, {100, {play(8) | release}}}},
        {2, {{45, {play(1), play(4)}}, {100, {play(4) | release}}}},
        {7, {{45, {play(1), play(4)}}, {100, {play(4) | release}}}},
    };
    for (const Case& c : cases) {
        TrafficFixture f = minimal();
        // A pending spawn naming no route spawn still starts its sequence.
        f.traffic.pending = PendingSpawn(0, SpawnRequest{0, 70, 0, 2, 5}, c.kind);
        Sounds got;
        // The countdown is 0, so the sequence begins at k = 0 and k equals the sequence tick. The
        // loop must include 100, where the release is played and the sequence ends.
        for (int k = 0; k <= 100; ++k) {
            const auto s = f.tick_once();
            if (!s.empty()) got[k] = s;
        }
        EXPECT_EQ(got, c.expected) << int{c.kind};
        EXPECT_EQ(f.traffic.sequence_kind, kNoSequence);
        EXPECT_EQ(f.traffic.sequence_tick, 0u);
        // One more tick after the end stays silent, which shows that the sequence does not start
        // over.
        EXPECT_TRUE(f.tick_once().empty());
    }
}

TEST(Traffic, ClearKeepsTheCursorAndTheGenerator) {
    TrafficFixture f = route_a();
    // Must not be 0: a draw at tick 0 leaves the state at 0, and a generator that was kept could
    // not be told from one that was reset.
    f.tick = 5;
    spawn_car(f.traffic, SpawnRequest{0x40, 70, 0, -1, 0}, f.ctx());
    f.traffic.pending = PendingSpawn(3, SpawnRequest{}, 2);
    f.traffic.sequence_kind = 1;
    f.traffic.sequence_tick = 30;
    // The cursor and the traffic state get values other than their likely defaults, so a clear
    // that reset them would be noticed.
    f.traffic.spawn_cursor = 4;
    f.traffic.traffic_state = 2;
    const std::uint32_t state = f.traffic.rand_state;
    f.traffic.clear();
    EXPECT_TRUE(f.traffic.cars.empty());
    EXPECT_EQ(f.traffic.pending.code, kNoPendingSpawn);
    EXPECT_EQ(f.traffic.sequence_kind, kNoSequence);
    EXPECT_EQ(f.traffic.sequence_tick, 0u);
    EXPECT_EQ(f.traffic.spawn_cursor, 4u);
    EXPECT_EQ(f.traffic.traffic_state, 2);
    EXPECT_EQ(f.traffic.rand_state, state);
}

// The cab on the straight +z line of the minimal route at z, heading +z.
TrackPose cab_at(float z, float x = 0) { return TrackPose{{x, 0, z}, {x, 0, z + 0.125f}}; }

// A forward car plays two joint sounds as the cab passes, one for each window, with the gate
// keeping either from repeating on the following ticks.
TEST(Traffic, JointSoundsOfAForwardCarAreGated) {
    TrafficFixture f = minimal(400);
    // Points 0.125 apart from z = 0: the car's midpoint lies at z = (100 + 90) / 2 x 0.125.
    f.traffic.cars = {car_at(f, 100, true, 0.05f)};
    const float mid = 11.875f;
    std::map<float, std::vector<std::uint32_t>> got;
    std::vector<std::uint32_t> gates;
    // The cab runs past the car in steps of 1/64 unit: B goes from +0.5 to -2.5.
    for (float zc = mid - 0.5f; zc <= mid + 2.5f; zc += 0.015625f) {
        f.traffic.sounds.clear();
        // Called without prepare, so the car stands still at its midpoint although its step says
        // it is moving.
        emit_sounds(f.traffic, f.route, cab_at(zc));
        if (!f.traffic.sounds.empty()) {
            got[zc] = f.traffic.sounds;
            gates.push_back(f.traffic.cars[0].joint_gate);
        }
    }
    // First at B = 0 (10000 -> 100), then at the first B within -1.7..-1.6 (100 -> 10).
    const std::map<float, std::vector<std::uint32_t>> expected{{mid, {play(51)}}, {13.484375f, {play(51)}}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(gates, (std::vector<std::uint32_t>{100, 10}));
}

// Oncoming cars do not use the gate, so the number of requests equals the number of cab positions
// inside the windows.
TEST(Traffic, JointSoundsOfOncomingCarsAndTheirConditions) {
    TrafficFixture f = minimal(400);
    // Oncoming: the car's points are 100 and 110, midpoint z = 13.125.
    const float mid = 13.125f;
    struct Case { TrafficCar car; float x; int expected; const char* what; };
    TrafficCar oncoming = car_at(f, 100, false, 0.05f);
    TrafficCar slow = oncoming;
    // Just under the limit of 0.02, to fix on which side of it a car falls silent.
    slow.step = 0.0199f;
    TrafficCar offset_model = oncoming;
    offset_model.model = 71;
    const Case cases[] = {
        // B within 0..0.2 at 13 cab positions, within 1.6..1.9 at 19.
        {oncoming, 0.0f, 32, "every tick in the windows"},
        {oncoming, 1.0f, 32, "one unit beside"},
        {oncoming, 1.015625f, 0, "further beside"},
        {slow, 0.0f, 0, "slower than 0.02"},
        {offset_model, 0.0f, 0, "model 71"},
    };
    for (const Case& c : cases) {
        TrafficFixture g = minimal(400);
        g.traffic.cars = {c.car};
        int count = 0;
        // B runs from 2.5 down to -0.5, which covers both windows with room on either side.
        // Counting 0 to 0.1875 gives 13 positions and 1.609375 to 1.890625 gives 19.
        for (float zc = mid - 2.5f; zc <= mid + 0.5f; zc += 0.015625f) {
            g.traffic.sounds.clear();
            emit_sounds(g.traffic, g.route, cab_at(zc, c.x));
            for (const std::uint32_t s : g.traffic.sounds) {
                EXPECT_EQ(s, play(51));
                ++count;
            }
        }
        EXPECT_EQ(count, c.expected) << c.what;
        EXPECT_EQ(g.traffic.cars[0].joint_gate, 10000u) << c.what;
    }
}

TEST(Traffic, TheCouplingTrainPlaysItsSequenceOnce) {
    TrafficFixture f = minimal(400);
    // A step of 0 would silence a joint sound, yet this sequence is still expected. The last
    // argument is the 12 steps that the coupling train has between its points.
    TrafficCar first = car_at(f, 100, true, 0.0f, 12);
    first.model = 67;
    TrafficCar second = first;
    // Both cars stand in the same place, so only their index can explain why the second one stays
    // silent.
    second.index = 1;
    f.traffic.cars = {first, second};
    // Midpoint z = (100 + 88) / 2 x 0.125 = 11.75; B from 1 down to -1.
    std::vector<float> played;
    for (float zc = 10.75f; zc <= 12.75f; zc += 0.015625f) {
        f.traffic.sounds.clear();
        emit_sounds(f.traffic, f.route, cab_at(zc));
        for (const std::uint32_t s : f.traffic.sounds) {
            EXPECT_EQ(s, play(0x1028));
            played.push_back(zc);
        }
    }
    // The first cab position with B <= 0.4.
    EXPECT_EQ(played, std::vector<float>{11.359375f});
    EXPECT_TRUE(f.traffic.cars[0].passed);
    EXPECT_FALSE(f.traffic.cars[1].passed);
}

TEST(Traffic, PosesInterpolateBetweenTicks) {
    TrafficFixture f = minimal(400);
    TrafficCar car = car_at(f, 100, true, 0.0625f);
    f.traffic.cars = {car};
    f.tick_once();
    // Two ticks are needed so that the last move starts from a nonzero t, which separates the
    // previous position from the current one.
    f.tick_once();  // t = 0.125, moved 0.0625
    struct Case { float time; float z; };
    // Midpoint of points 100 and 90 at 11.875, plus the blended t.
    for (const Case c : {Case{1.0f, 12.0f}, Case{0.5f, 11.96875f}, Case{0.0f, 11.9375f}, Case{-3.0f, 11.9375f},
                         Case{7.0f, 12.0f}}) {
        // The pose is the previous position plus the last move times the time: at 0.5 that is
        // 11.9375 + 0.03125 = 11.96875. Times outside 0 to 1 are clamped, so -3 acts as 0 and 7 as
        // 1.
        const auto p = poses(f.traffic, c.time, f.route);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(frame_position(p[0].frame), (Vec3{0, 0, c.z})) << c.time;
    }
    const TrafficPose p = poses(f.traffic, 1.0f, f.route)[0];
    // Level track: right (-1, 0, 0), up (0, 1, 0), forward (0, 0, 1), row-major 3x4.
    const TrafficFrame level{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 12};
    EXPECT_EQ(p.frame, level);
    EXPECT_EQ(p.frame_alt, level);
    EXPECT_EQ(p.tag, 0);
    EXPECT_EQ(p.constant, 36);
    // The record's id comes first and its four words follow, one for each level of detail.
    EXPECT_EQ(p.model_ids, (std::array<std::int32_t, 5>{100, 101, 102, 103, 104}));
    EXPECT_FALSE(p.is_coupling_train);

    // The coupling flag draws the alternative look.
    f.traffic.coupling_flag = true;
    EXPECT_EQ(poses(f.traffic, 1.0f, f.route)[0].model_ids, (std::array<std::int32_t, 5>{200, 201, 202, 203, 204}));
}

TEST(Traffic, PosesPitchAndTurnCars) {
    // A climb of 41/4096 a point: the points 10 steps apart differ by 410/4096 over 1.25.
    TrafficFixture f = minimal(400);
    // The largest height is 41 x 399 = 16359, which fits the signed 16-bit field.
    for (std::size_t i = 0; i < 400; ++i) f.route.slots[f.main_slot(i)].height = static_cast<std::int16_t>(41 * i);

    // The rise between the two reference points over the distance between them. It goes through
    // the same x87 helpers with rounding to float at the end, since the frames are compared for
    // exact equality.
    const double angle = x87::atan((410.0 / 4096.0) / 1.25);
    const x87::SinCos up = x87::sincos(angle);
    const x87::SinCos down = x87::sincos(-angle);
    const TrafficFrame plain{-1, 0, 0, 0,
                             0, static_cast<float>(up.cos), static_cast<float>(up.sin), 0,
                             0, static_cast<float>(-1.0 * up.sin), static_cast<float>(up.cos), 11.875f};
    const TrafficFrame turned{1, 0, 0, 0,
                              0, static_cast<float>(down.cos), static_cast<float>(down.sin), 0,
                              0, static_cast<float>(1.0 * down.sin), static_cast<float>(-down.cos), 11.875f};
    // The mean of the heights at points 100 and 90, which is the height at 95.
    const float y = static_cast<float>(41 * 95) / 4096.0f;

    struct Case { std::uint64_t model; bool forward; bool turned; bool flipped; };
    const Case cases[] = {
        {2, true, false, false},
        {2, true, true, true},
        {67, true, false, true},
        // Oncoming cars face the way of the line too: the direction's sign follows `forward`.
        {2, false, false, false},
    };
    for (const Case& c : cases) {
        // Placing the oncoming car at 90 puts its trailing point at 100, so both cars span the
        // same two points and must give the same frame.
        TrafficCar car = c.forward ? car_at(f, 100, true, 0) : car_at(f, 90, false, 0);
        car.model = c.model;
        car.turned = c.turned;
        Traffic t;
        t.cars = {car};
        const auto p = poses(t, 1.0f, f.route);
        ASSERT_EQ(p.size(), 1u);
        TrafficFrame want = c.flipped ? turned : plain;
        want[7] = y;
        // frame_alt keeps the plain orientation even where the main frame is turned round.
        TrafficFrame want_alt = plain;
        want_alt[7] = y;
        EXPECT_EQ(p[0].frame, want) << c.model << c.turned << c.forward;
        EXPECT_EQ(p[0].frame_alt, want_alt) << c.model << c.turned << c.forward;
        EXPECT_EQ(p[0].is_coupling_train, c.model == 67);
    }
}

TEST(Traffic, OffsetModelsCarryASecondPlacementAndCarsOffTheTrackHaveNoPose) {
    TrafficFixture f = minimal(400);
    TrafficCar car = car_at(f, 100, true, 0);
    car.model = 75;
    TrafficCar gone = car_at(f, 399, true, 0);
    gone.moved = 0.5f;  // the blended walk runs past the end marker
    f.traffic.cars = {gone, car};
    const auto p = poses(f.traffic, 1.0f, f.route);
    // The first car is left out instead of getting an empty pose, so the index of a pose need not
    // match the index of its car.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].tag, 1);
    TrafficFrame extra = p[0].frame;
    // Element 11 is the z position of the row-major 3x4 frame, so the second placement differs
    // from the first by a shift along world z and nothing else.
    extra[11] += kOffsetModelShift;
    EXPECT_EQ(p[0].extra, extra);
}

// Along is negative for points ahead of the cab. For a cab at (1, 0, 2) heading +x, the point (3,
// 0.5, 5) is 2 ahead and 3 in z, giving -2 and 3.
TEST(Traffic, TrackRelativeOffsetAndRange) {
    struct Offset { TrackPose pose; Vec3 point; double lateral; double along; };
    const Offset offsets[] = {
        {{{1, 0, 2}, {2, 0, 2}}, {3, 0.5f, 5}, 3, -2},
        {{{0, 0, 0}, {0, 0, 0.125f}}, {-2, 1, -4}, 2, 4},
        {{{0, 0, 0}, {0, 0, 0}}, {1, 0, 1}, -1, -1},  // a zero-length pose looks along +z
        {{{0, 0, 0}, {0, 1, 0}}, {1, 3, 1}, 0, -3},  // straight up: no horizontal direction
    };
    for (const Offset& o : offsets) {
        const RelativeOffset r = track_relative_offset(o.pose, o.point);
        EXPECT_EQ(r.lateral, o.lateral) << o.point.x;
        EXPECT_EQ(r.along, o.along) << o.point.x;
    }
    struct Range { double lateral; double along; std::optional<std::uint32_t> level; };
    // Each 3 units ahead beyond the first 3 raise the level by one, and sideways distance adds to
    // it. At 32.5 beside, -3 gives level 3 and -6 gives 4, while -9 would need a fifth step and is
    // out of range.
    const Range ranges[] = {
        {0, 2.49, 0}, {0, 2.5, std::nullopt}, {0, -3, 0}, {0, -3.01, 1}, {0, -12, 3}, {0, -15, 4},
        {0, -15.01, std::nullopt}, {16, 0, 0}, {-16.5, 0, 1}, {24.5, -6, 3}, {32.5, -3, 3},
        {32.5, -6, 4}, {32.5, -9, std::nullopt}, {64, 0, 3}, {64.01, 0, std::nullopt},
    };
    for (const Range& r : ranges) {
        EXPECT_EQ(traffic_lod(r.lateral, r.along), r.level) << r.lateral << " " << r.along;
        // The two functions must agree, because a car in range without a level, or the reverse,
        // could not be drawn consistently.
        EXPECT_EQ(traffic_in_range(r.lateral, r.along), r.level.has_value()) << r.lateral << " " << r.along;
    }
}

TEST(Traffic, ModelVariantPicksTheLevelAndTheCouplingTrainsOwnFrame) {
    TrafficPose p;
    p.model_ids = {11960, 11964, 11961, 500, 600};
    // Each frame is filled with one number, so any single element tells which of the two was
    // picked.
    p.frame.fill(1.0f);
    p.frame_alt.fill(2.0f);
    struct Case { bool coupling; std::uint32_t level; std::int32_t id; float element; };
    // The level indexes the model ids, with 9 held at the last entry. For the coupling train,
    // levels 0 and 1 expect frame_alt and the others the normal frame; the same ids without the
    // flag expect the normal frame.
    const Case cases[] = {
        {true, 0, 11960, 2}, {true, 1, 11964, 2}, {true, 2, 11961, 1}, {true, 3, 500, 1},
        {true, 9, 600, 1}, {false, 0, 11960, 1}, {false, 1, 11964, 1},
    };
    for (const Case& c : cases) {
        p.is_coupling_train = c.coupling;
        const TrafficModelVariant v = traffic_model_variant(p, c.level);
        EXPECT_EQ(v.id, c.id) << c.level;
        EXPECT_EQ(v.transform[5], c.element) << c.level << c.coupling;
    }
}

}  // namespace
}  // namespace vantrel::engine
