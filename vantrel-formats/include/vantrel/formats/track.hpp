#pragma once
// Positions on a route's track and the poses they turn into, with the small vector operations
// built on them. Everything is single precision, in the exact order of operations the game
// uses; nothing here allocates.

#include <cstdint>

#include "vantrel/formats/route.hpp"

namespace vantrel {

// World space is y-up: x and z are the track points' horizontal coordinates, y the height.
struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
    bool operator==(const Vec3&) const = default;
};

// `position` on the track, and `ahead`: one track point further along at the same fraction.
struct TrackPose {
    Vec3 position;
    Vec3 ahead;
    bool operator==(const TrackPose&) const = default;
};

struct PoseFrame {
    Vec3 origin;
    Vec3 right;
    Vec3 up;
    Vec3 forward;
    bool operator==(const PoseFrame&) const = default;
};

// Four columns.
struct Affine3 {
    Vec3 x_axis;
    Vec3 y_axis;
    Vec3 z_axis;
    Vec3 translation;
};

// A position counted from segment 0's first slot: the pose lies between slots
// first + engine_index + 1 and the one after, `t` past the first of them, in units where one
// point spans 0.125.
struct TrackPos {
    std::uint64_t engine_index = 0;
    float t = 0;
    bool operator==(const TrackPos&) const = default;
};

inline constexpr float kTrackStep = 0.125f;
// The cursor never backs below this index, and stops this many points short of segment 0's end.
inline constexpr std::uint64_t kTrackFloor = 12;
inline constexpr std::int64_t kTrackEndMargin = 24;

// The pose at a position; `lift` is added to both heights. A route without segments, or a
// position whose second point lies past the slots, stops the program.
TrackPose track_point_at(const Route& route, std::uint64_t engine_index, float t, float lift);

struct TrackCursor {
    // Moves `pos` by `distance` along segment 0 in steps of 0.125, keeping the index at most
    // 24 points short of the segment's end going forward and at least 12 going back.
    static void advance(TrackPos& pos, const Route& route, float distance);
};

// The unit vector from position towards ahead; (0, 0, 1) for a zero-length pose.
Vec3 segment_direction(const TrackPose& pose);
PoseFrame segment_frame(const TrackPose& pose);
PoseFrame segment_frame_between(Vec3 from, Vec3 to);
// How far `point` lies behind the pose's position along its direction.
float distance_behind(const TrackPose& pose, Vec3 point);
Vec3 transform_point(const Affine3& m, Vec3 v);

}  // namespace vantrel
