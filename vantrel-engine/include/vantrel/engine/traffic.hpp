#pragma once
// The other trains and vehicles of a stage run: oncoming and overtaking trains, trains standing
// at platforms, the consist to couple to, obstacles on the track. Each car sits on the route's
// slot graph by two slot indices and a distance past the first, moves once per tick, asks for
// rail joint and coupling sounds near the cab and gives a drawing pose.
//
// Distances are track units (10 m; one slot step is 0.125 units), speeds units per tick. The
// drive tick and the trace tools compare the cars with recorded runs, so where a value is single
// and where double precision is part of the contract.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::engine {

inline constexpr std::uint8_t kNoPendingSpawn = 255;  // PendingSpawn::code
inline constexpr std::uint8_t kNoSequence = 255;      // Traffic::sequence_kind

// Model numbers that behave differently.
inline constexpr std::uint64_t kCouplingTrainModel = 67;
inline constexpr std::uint64_t kOffsetModelA = 71;  // drawn twice, the second time offset
inline constexpr std::uint64_t kOffsetModelB = 75;

// Sound requests: sound id in the upper 16 bits, 0 play or 1 release in the lower 16.
inline constexpr std::uint32_t kSoundPlay = 0;
inline constexpr std::uint32_t kSoundRelease = 1;
constexpr std::uint32_t sound_request(std::uint16_t id, std::uint32_t action) {
    return (static_cast<std::uint32_t>(id) << 16) | action;
}

// One consist to spawn, from a stage spawn record or the rules' pending spawn.
struct SpawnRequest {
    // Bits 0-3 the motion mode; bit 4 places the cars at their consist offsets at once; bit 5
    // turns the consist round; bit 6 (or the whole value 6) draws a random speed.
    std::int32_t flags = 0;
    std::int32_t speed_kmh = 0;
    std::int32_t count = 0;        // by the mode: a stop distance (x 0.1 units), braking distance, steps
    std::int32_t model = -1;       // traffic model number; -1 takes the route spawn's id - 1
    std::int16_t route_spawn = 0;  // index into the route's traffic_spawns
    bool operator==(const SpawnRequest&) const = default;
};

// A stage spawn record, eight i16: [0] flags, [1] speed_kmh, [2] count, [3] model, [4] station,
// [5] distance (m, compared with the rules' rounded distance to the stop), [6] mask (u16),
// [7] route_spawn.
SpawnRequest from_stage_spawn(const StageSpawn& record);
inline std::int16_t stage_spawn_station(const StageSpawn& r) { return r[4]; }
inline std::int16_t stage_spawn_distance(const StageSpawn& r) { return r[5]; }
inline std::uint16_t stage_spawn_mask(const StageSpawn& r) { return static_cast<std::uint16_t>(r[6]); }
// Whether the record's mask lets it spawn under the traffic's spawn selector: bit
// (traffic_state & 15) must be set. A record that fails is still consumed by its caller.
inline bool stage_spawn_allowed(const StageSpawn& r, std::uint8_t traffic_state) {
    return ((stage_spawn_mask(r) >> (traffic_state & 15)) & 1) != 0;
}

// A spawn the rules asked for, fired when its countdown has run out: a countdown of n fires on
// the (n + 1)-th tick. On firing, the code becomes the traffic's sound sequence kind.
struct PendingSpawn {
    std::int32_t countdown = 0;
    SpawnRequest request;
    std::uint8_t code = kNoPendingSpawn;

    constexpr PendingSpawn() = default;
    constexpr PendingSpawn(std::int32_t countdown_, const SpawnRequest& request_, std::uint8_t code_)
        : countdown(countdown_), request(request_), code(code_) {}
    bool operator==(const PendingSpawn&) const = default;
};

struct TrafficCar {
    std::uint64_t model = 0;   // index into the traffic models
    std::uint64_t slot_a = 0;  // running position
    std::uint64_t slot_b = 0;  // 10 steps (12 for the coupling train) behind slot_a
    float t = 0;               // distance past slot_a, within +-0.125 between steps
    std::uint64_t prev_a = 0;
    std::uint64_t prev_b = 0;
    float prev_t = 0;
    CarRecord look;      // what is drawn
    CarRecord alt_look;  // the same, except for obstacle cars (the second model's car)
    std::int32_t index = 0;  // position in the consist, 0 = first
    // 0 steady, 1 accelerating, 2 braking, 3 and 4 running to a stop point, 5 waiting for the
    // player's train.
    std::uint32_t mode = 0;
    float travelled = 0;
    float stop_at = 0;  // modes 3 and 4: the distance at which the car must stand
    float step = 0;     // units per tick
    float speed = 0;    // step x 1000
    float accel = 0;    // change of speed per tick in modes 1 and 2
    float lead = 0;     // distance still to run before the car moves
    std::uint32_t joint_gate = 10000;  // 10000 stage spawns, 9000 consists; lowered to 100, 10
    float moved = 0;    // distance moved in the last tick
    bool forward = false;  // travels towards higher slot indices, as the player's train does
    bool turned = false;   // drawn turned round
    bool stops = false;    // accelerates only up to 0.08334 units per tick, then coasts
    bool passed = false;   // the coupling sound of the coupling train has played
    bool operator==(const TrafficCar&) const = default;
};

struct Traffic {
    std::vector<TrafficCar> cars;
    std::vector<std::uint32_t> sounds;  // this tick's requests (sound_request); the drive empties it
    std::uint8_t sequence_kind = kNoSequence;  // 0 silent, 1 and 2 and above, 255 none
    std::uint32_t sequence_tick = 0;
    PendingSpawn pending;
    std::uint64_t spawn_cursor = 0;  // next record of the stage's traffic_spawns
    std::uint32_t rand_state = 0;
    bool coupling_flag = false;  // the coupling's coupled look, copied in by the drive
    std::uint8_t traffic_state = 1;  // spawn selector, see stage_spawn_allowed

    // No cars, no pending spawn, no sound sequence. The cursor, generator and selector stay.
    void clear();
    bool operator==(const Traffic&) const = default;
};

// Built per call by the drive: what a traffic step reads of the run.
struct TrafficContext {
    const Route& route;
    std::span<const TrafficModel> traffic_models;
    std::uint32_t global_tick = 0;
    std::int32_t dist_to_stop_r = 0;  // the rules' distance to the stop, m, rounded
    bool obstacle_armed = false;
};

// A consist placed at a slot offset from the player's train (the stage play's scripted
// sequences).
struct ConsistRequest {
    std::uint64_t model = 0;
    std::int64_t offset = 0;   // slots past the train's engine_index
    std::uint32_t mode = 0;    // motion mode, as TrafficCar::mode
    std::uint32_t speed = 0;   // km/h
    std::uint32_t param = 0;   // mode 2: braking distance; otherwise an acceleration
    std::uint8_t direction = 0;  // 1: forward (list B), 0: oncoming (list A)
    bool keep = false;           // place the cars at their consist offsets at once
    bool operator==(const ConsistRequest&) const = default;
};

// The obstacle the rules ask for (rules_state.hpp): two traffic models, the look and the
// alternative look, placed `distance` slots past the train.
struct ObstacleRequest;

// A 3x4 transform, row-major: element [4 * r + c] is row r, column c; columns 0-2 are the
// rotation (column 0 the car's right axis, 1 its up axis, 2 its forward axis, in world space),
// column 3 the translation. A world point is R * local + T; the implied bottom row is 0 0 0 1.
// The axes follow segment_frame: right = (-forward.z, 0, forward.x) of the level forward axis,
// so a car facing +z has right (-1, 0, 0). The forward axis of `frame_alt` points towards higher
// slot indices; a turned-round frame is that one rotated half a turn about its own up axis.
using TrafficFrame = std::array<float, 12>;

// The local offset of the second drawing of models 71 and 75 (extra): along the car's own
// forward axis, in units.
inline constexpr float kOffsetModelShift = 1.25f;

struct TrafficPose {
    std::int32_t tag = 0;        // 0 plain; 1 for models 71 and 75, which carry `extra`
    std::int32_t constant = 36;  // always 36
    TrafficFrame extra{};        // models 71 and 75: frame moved by kOffsetModelShift forward
    std::array<std::int32_t, 5> model_ids{};  // one per detail level: id and the four words
    TrafficFrame frame{};        // drawing transform; turned round for model 67 and turned cars
    TrafficFrame frame_alt{};    // never turned round
    bool is_coupling_train = false;  // model 67
    bool operator==(const TrafficPose&) const = default;
};

// Where a translation of a TrafficFrame lives.
inline Vec3 frame_position(const TrafficFrame& f) { return {f[3], f[7], f[11]}; }

// Spawns one consist from a stage spawn record or a pending spawn. Missing route spawns, models
// or slots are ignored.
void spawn_car(Traffic& traffic, const SpawnRequest& request, const TrafficContext& context);
// Places a consist relative to the player's engine_index.
void spawn_consist(Traffic& traffic, const ConsistRequest& request, std::uint64_t engine_index,
                   const TrafficContext& context);
// Places the obstacle cars (the request's `set` flag is the caller's business) and clears the
// coupling flag.
void place_obstacle(Traffic& traffic, const ObstacleRequest& request, std::uint64_t engine_index,
                    const TrafficContext& context);
// Once per tick: the pending spawn, the sound sequence, then the motion of every car.
void prepare(Traffic& traffic, const TrafficContext& context);
// Once per tick after prepare: rail joint and coupling sounds of the cars near the cab (the
// player's track_point_at pose).
void emit_sounds(Traffic& traffic, const Route& route, const TrackPose& cab);
// The drawing poses at blend `time` (0 the last tick, 1 this one); cars without both reference
// points are left out.
std::vector<TrafficPose> poses(const Traffic& traffic, float time, const Route& route);

// Helpers of the world renderer's traffic drawing.
struct RelativeOffset {
    double lateral = 0;
    double along = 0;  // positive behind the cab
    bool operator==(const RelativeOffset&) const = default;
};
RelativeOffset track_relative_offset(const TrackPose& cab, Vec3 point);
// The detail level 0-4 of a car at (lateral, along), none when it is not drawn.
std::optional<std::uint32_t> traffic_lod(double lateral, double along);
bool traffic_in_range(double lateral, double along);

struct TrafficModelVariant {
    std::int32_t id = 0;
    TrafficFrame transform{};
    bool operator==(const TrafficModelVariant&) const = default;
};
TrafficModelVariant traffic_model_variant(const TrafficPose& pose, std::uint32_t level);

}  // namespace vantrel::engine
