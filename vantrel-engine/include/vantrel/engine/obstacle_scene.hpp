#pragma once
// The obstacle scene: after an obstacle stop the approach is replayed from the stop replay
// ring while the obstacle is pushed, lifted and tipped over and its eight pieces break loose.
// Fixed-step: one `step` per tick.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/engine/events.hpp"
#include "vantrel/engine/stop_replay.hpp"
#include "vantrel/formats/track.hpp"

namespace vantrel::engine {

struct ObstaclePiece {
    Vec3 position;
    Vec3 velocity;
    Vec3 offset;  // from the body while attached
    bool operator==(const ObstaclePiece&) const = default;
};

// What the renderers blend between: the moving part of the record.
struct ObstacleScenePose {
    Vec3 body;
    float heading = 0;
    float tilt = 0;
    float push_speed = 0;
    float lift_speed = 0;
    float tilt_rate = 0;
    std::array<ObstaclePiece, 8> pieces{};
    Vec3 eye;
    Vec3 target;
    bool operator==(const ObstacleScenePose&) const = default;
};

struct ObstacleSceneStart;
struct ObstacleSceneStepResult;

struct ObstacleSceneRecord {
    std::array<float, kStopReplaySamples> samples{};  // a copy of the stop replay ring
    std::uint64_t cursor = 0;    // the next sample
    Vec3 body{0.1f, 0.15f, 2.4f};
    float heading = 1.5707964f;  // pi/2; decreases when pushed
    float tilt = 0;
    float push_speed = 0;        // along z
    float lift_speed = 0;        // along y
    float tilt_rate = 0;
    std::array<ObstaclePiece, 8> pieces{};
    std::uint64_t loose = 0;     // pieces from piece 0 that fly free
    std::optional<ObstacleScenePose> previous;  // the state before the last step
    std::int32_t countdown = 0;  // steps until the samples run out; goes on below 0
    float sample = 0;
    float prev_sample = 0;
    Vec3 eye{2.8f, 0.8f, 3.8f};
    Vec3 target{-4.0f, 0.0f, -2.2f};
    ObstacleOutcome outcome = ObstacleOutcome::StoppedShort;

    // The record at the scene's first sample, and its start requests.
    static ObstacleSceneStart make(const std::array<float, kStopReplaySamples>& ring,
                                   const ObstacleResult& result);
    ObstacleSceneStepResult step();

    ObstacleScenePose pose() const;
    bool operator==(const ObstacleSceneRecord&) const = default;
};

struct ObstacleSceneStart {
    ObstacleSceneRecord record;
    std::vector<SoundRequest> requests;
};

struct ObstacleSceneStepResult {
    std::vector<SoundRequest> requests;
    bool done = false;
};

}  // namespace vantrel::engine
