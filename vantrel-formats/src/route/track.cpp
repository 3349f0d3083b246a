/*
 * Samples a route as pairs of points, moves a position along its main segment, and turns such
 * pairs into directions, frames and signed distances. TrackCursor::advance updates an index and a
 * fraction, the two values track_point_at reads; the TrackPose that comes back, a position and a
 * point one slot ahead, feeds the direction, frame and distance functions. Both functions that
 * take a route abort when it has no segments.
 */
#include "vantrel/formats/track.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vantrel {

namespace {

// Heights are 4.12 fixed point; each is converted before any difference is taken.
constexpr float kHeightScale = 0.000244140625f;

float height_of(const TrackPoint& p) { return static_cast<float>(p.height) * kHeightScale; }

// The game's interpolation: the difference, times s, plus the first value.
float lerp(float a, float b, float s) { return a + (b - a) * s; }

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

}  // namespace

TrackPose track_point_at(const Route& route, std::uint64_t engine_index, float t, float lift) {
    if (route.segments.empty()) std::abort();
    const std::uint64_t n = route.slots.size();
    const std::uint64_t first = route.segments[0].first;
    // e + 1 must be a slot; the sums are checked so an absurd index cannot wrap onto one.
    if (engine_index > std::numeric_limits<std::uint64_t>::max() - first - 2) std::abort();
    const std::uint64_t e = first + engine_index + 1;
    const std::uint64_t f = e + 1;
    if (f >= n) std::abort();
    // At the last pair of slots there is no e + 2, so g falls back to f: ahead stays on pf while
    // position moves towards it, and at s = 1 the two meet.
    const std::uint64_t g = std::min(e + 2, n - 1);
    const TrackPoint& pe = route.slots[e];
    const TrackPoint& pf = route.slots[f];
    const TrackPoint& pg = route.slots[g];

    // One slot spans 0.125 of t: t = 0.0625 gives s = 0.5, halfway from pe to pf. s is not
    // clamped, so a larger t extrapolates past pf.
    const float s = t * 8.0f;
    const float he = height_of(pe), hf = height_of(pf), hg = height_of(pg);
    TrackPose pose;
    pose.position = {lerp(pe.x, pf.x, s), lift + lerp(he, hf, s), lerp(pe.z, pf.z, s)};
    pose.ahead = {lerp(pf.x, pg.x, s), lerp(hf, hg, s) + lift, lerp(pf.z, pg.z, s)};
    return pose;
}

// Carries t over into whole index steps until it lies from 0 to kTrackStep inclusive. The limit
// applies on forward steps and the floor on backward ones, so a move that crosses no step leaves
// the index as it was.
void TrackCursor::advance(TrackPos& pos, const Route& route, float distance) {
    if (route.segments.empty()) std::abort();
    const Segment& main = route.segments[0];
    // Signed, so a segment shorter than the margin goes negative and becomes a limit of 0 instead
    // of wrapping to a huge one.
    const std::int64_t raw_limit = static_cast<std::int64_t>(main.end) +
                                   (main.end_marker ? 1 : 0) -
                                   static_cast<std::int64_t>(main.first) - kTrackEndMargin;
    const std::uint64_t limit = raw_limit < 0 ? 0 : static_cast<std::uint64_t>(raw_limit);

    pos.t = pos.t + distance;
    while (pos.t > kTrackStep) {
        const float next = pos.t - kTrackStep;
        if (next == pos.t) {
            // Infinite, or so large that a step no longer changes it: the steps would never
            // end, and every one of them would move towards the limit.
            pos.engine_index = limit;
            pos.t = kTrackStep;
            break;
        }
        pos.t = next;
        const std::uint64_t up =
            pos.engine_index == std::numeric_limits<std::uint64_t>::max() ? pos.engine_index
                                                                          : pos.engine_index + 1;
        pos.engine_index = std::min(up, limit);
    }
    while (pos.t < 0.0f) {
        const float next = pos.t + kTrackStep;
        if (next == pos.t) {
            // Likewise backwards: endless steps end on the floor.
            pos.engine_index = kTrackFloor;
            pos.t = 0.0f;
            break;
        }
        pos.t = next;
        const std::uint64_t down = pos.engine_index == 0 ? 0 : pos.engine_index - 1;
        pos.engine_index = std::max(down, kTrackFloor);
    }
}

// Coinciding points, possible at the end of the slots, give +z instead of a division by zero.
Vec3 segment_direction(const TrackPose& pose) {
    const Vec3 d = sub(pose.ahead, pose.position);
    const float len2 = d.z * d.z + (d.y * d.y + d.x * d.x);
    if (len2 == 0.0f) return {0.0f, 0.0f, 1.0f};
    const float len = std::sqrt(len2);
    return {d.x / len, d.y / len, d.z / len};
}

// Unlike segment_direction, coinciding points leave forward at zero, and right and up with it. A
// vertical forward also gives zero right and up, since its x and z vanish.
PoseFrame segment_frame(const TrackPose& pose) {
    Vec3 forward = sub(pose.ahead, pose.position);
    const float len2 = forward.z * forward.z + (forward.y * forward.y + forward.x * forward.x);
    if (len2 > 0.0f) {
        const float len = std::sqrt(len2);
        forward = {forward.x / len, forward.y / len, forward.z / len};
    }
    // forward x world up
    Vec3 right{-forward.z, 0.0f, forward.x};
    const float r2 = forward.z * forward.z + forward.x * forward.x;
    if (r2 > 0.0f) {
        const float len = std::sqrt(r2);
        right = {right.x / len, right.y / len, right.z / len};
    }
    // This is right x forward with right.y = 0 left out: forward (0, 0, 1) gives right (-1, 0, 0)
    // and up (0, 1, 0).
    const Vec3 up{-right.z * forward.y, right.z * forward.x - right.x * forward.z,
                  right.x * forward.y};
    return {pose.position, right, up, forward};
}

PoseFrame segment_frame_between(Vec3 from, Vec3 to) { return segment_frame({from, to}); }

// Projects q - position on the direction and flips the sign: looking along +z from the origin, q =
// (0, 0, -3) gives 3, and points in front come out negative.
float distance_behind(const TrackPose& pose, Vec3 q) {
    const Vec3 d = segment_direction(pose);
    const Vec3& p = pose.position;
    return -(((q.x - p.x) * d.x + (q.y - p.y) * d.y) + (q.z - p.z) * d.z);
}

Vec3 transform_point(const Affine3& m, Vec3 v) {
    auto axis = [&](float Vec3::*c) {
        return ((m.x_axis.*c * v.x + m.y_axis.*c * v.y) + m.z_axis.*c * v.z) + m.translation.*c;
    };
    return {axis(&Vec3::x), axis(&Vec3::y), axis(&Vec3::z)};
}

}  // namespace vantrel
