#include <algorithm>
#include <cmath>

#include "track_walk.hpp"
#include "vantrel/base/x87.hpp"
#include "vantrel/engine/traffic.hpp"

namespace vantrel::engine {

using traffic_detail::settle;
using traffic_detail::step_towards;
using traffic_detail::WalkPos;

namespace {

constexpr float kTrafficPoseHeightScale = 0.000244140625f;  // heights are 4.12 fixed point
constexpr std::uint16_t kJointSound = 51;
constexpr std::uint16_t kCouplingSequence = 0x1028;  // sequence 40

bool offset_model(std::uint64_t m) { return m == kOffsetModelA || m == kOffsetModelB; }

Vec3 point_of(const Route& route, std::uint64_t slot) {
    const TrackPoint& p = route.slots[slot];
    return {p.x, static_cast<float>(p.height) * kTrafficPoseHeightScale, p.z};
}

// A reference point, moved towards the next slot in the car's direction of travel by |t|
// (as a fraction of the 0.125 between slots), in the single precision form of the track
// interpolation.
std::optional<Vec3> reference_point(const Route& route, std::uint64_t slot, float t, bool forward) {
    if (slot >= route.slots.size()) return std::nullopt;
    const Vec3 p = point_of(route, slot);
    const Vec3 q = point_of(route, step_towards(route, slot, forward));
    const float s = std::fabs(t) * 8.0f;
    return Vec3{p.x + (q.x - p.x) * s, p.y + (q.y - p.y) * s, p.z + (q.z - p.z) * s};
}

Vec3 midpoint(Vec3 a, Vec3 b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f}; }

// The levels a car loses by lying far to the side of the cab.
std::uint32_t lateral_levels(double lateral) {
    return (lateral > 16 ? 1u : 0u) + (lateral > 24 ? 1u : 0u) + (lateral > 32 ? 1u : 0u);
}

// Orientation with horizontal forward axis (hx, hz), unit length, pitched by the angle whose
// sine and cosine are given; written into the rotation columns of a frame.
void orient(TrafficFrame& f, double hx, double hz, double sin_a, double cos_a) {
    const double right[3] = {-hz, 0.0, hx};
    const double up[3] = {-hx * sin_a, cos_a, -hz * sin_a};
    const double fwd[3] = {hx * cos_a, sin_a, hz * cos_a};
    for (int r = 0; r < 3; ++r) {
        f[static_cast<std::size_t>(4 * r + 0)] = static_cast<float>(right[r]);
        f[static_cast<std::size_t>(4 * r + 1)] = static_cast<float>(up[r]);
        f[static_cast<std::size_t>(4 * r + 2)] = static_cast<float>(fwd[r]);
    }
}

void translate(TrafficFrame& f, Vec3 t) {
    f[3] = t.x;
    f[7] = t.y;
    f[11] = t.z;
}

}  // namespace

void emit_sounds(Traffic& traffic, const Route& route, const TrackPose& cab) {
    for (TrafficCar& car : traffic.cars) {
        if (offset_model(car.model)) continue;
        const auto pa = reference_point(route, car.slot_a, car.t, car.forward);
        const auto pb = reference_point(route, car.slot_b, car.t, car.forward);
        if (!pa || !pb) continue;
        const RelativeOffset rel = track_relative_offset(cab, midpoint(*pa, *pb));
        const double b = -rel.along;  // ahead of the cab
        const double f = std::fabs(rel.lateral);
        if (!(b > -2.5 && b <= 15 && f <= 64)) continue;
        const std::uint32_t level = (b <= 3 ? 0u : b <= 6 ? 1u : b <= 9 ? 2u : b <= 12 ? 3u : 4u) + lateral_levels(f);
        if (level > 4) continue;

        if (car.model == kCouplingTrainModel && !car.passed && car.index == 0 && b >= 0 && b <= 0.4) {
            traffic.sounds.push_back(sound_request(kCouplingSequence, kSoundPlay));
            car.passed = true;
        }
        if (f <= 1 && static_cast<double>(car.step) >= 0.02) {
            // A car running with the player's train passes the cab from behind: one joint
            // sound per bogie, gated so that each plays once; oncoming cars sound whenever
            // a bogie is in the window.
            if (car.forward) {
                if (b >= -0.1 && b <= 0 && car.joint_gate >= 1000) {
                    traffic.sounds.push_back(sound_request(kJointSound, kSoundPlay));
                    car.joint_gate = 100;
                }
                if (b >= -1.7 && b <= -1.6 && car.joint_gate >= 100) {
                    traffic.sounds.push_back(sound_request(kJointSound, kSoundPlay));
                    car.joint_gate = 10;
                }
            } else {
                if (b >= 0 && b <= 0.2) traffic.sounds.push_back(sound_request(kJointSound, kSoundPlay));
                if (b >= 1.6 && b <= 1.9) traffic.sounds.push_back(sound_request(kJointSound, kSoundPlay));
            }
        }
    }
}

std::vector<TrafficPose> poses(const Traffic& traffic, float time, const Route& route) {
    std::vector<TrafficPose> out;
    out.reserve(traffic.cars.size());
    const float w = std::min(std::max(time, 0.0f), 1.0f);
    for (const TrafficCar& car : traffic.cars) {
        // Between the last two ticks: the last move, scaled, walked from where it started.
        WalkPos p{car.prev_a, car.prev_b, car.prev_t + w * car.moved};
        if (!settle(route, p)) continue;
        const auto pa = reference_point(route, p.a, p.t, car.forward);
        const auto pb = reference_point(route, p.b, p.t, car.forward);
        if (!pa || !pb) continue;

        const double sign = car.forward ? 1.0 : -1.0;
        double hx = sign * static_cast<double>(pa->x - pb->x);
        double hz = sign * static_cast<double>(pa->z - pb->z);
        const double dh = sign * static_cast<double>(pa->y - pb->y);
        const double run = std::sqrt(hx * hx + hz * hz);
        bool pitched = pa->y != pb->y;
        if (run > 0) {
            hx /= run;
            hz /= run;
        } else {
            // Both points in one place: no direction to take, face +z level.
            hx = 0;
            hz = 1;
            pitched = false;
        }
        TrafficFrame plain{};
        TrafficFrame turned{};
        if (pitched) {
            const double angle = x87::atan(dh / run);
            const x87::SinCos up = x87::sincos(angle);
            const x87::SinCos down = x87::sincos(-angle);
            orient(plain, hx, hz, up.sin, up.cos);
            orient(turned, -hx, -hz, down.sin, down.cos);
        } else {
            orient(plain, hx, hz, 0.0, 1.0);
            orient(turned, -hx, -hz, 0.0, 1.0);
        }
        const Vec3 centre = midpoint(*pa, *pb);
        translate(plain, centre);
        translate(turned, centre);

        TrafficPose pose;
        const bool coupling_train = car.model == kCouplingTrainModel;
        pose.frame = coupling_train || car.turned ? turned : plain;
        pose.frame_alt = plain;
        pose.is_coupling_train = coupling_train;
        const CarRecord& look = traffic.coupling_flag ? car.alt_look : car.look;
        pose.model_ids[0] = look.id;
        for (std::size_t i = 0; i < 4; ++i) pose.model_ids[i + 1] = static_cast<std::int32_t>(look.words[i]);
        if (offset_model(car.model)) {
            pose.tag = 1;
            pose.extra = pose.frame;
            // Along the frame's forward axis (column 2).
            pose.extra[3] = pose.frame[3] + pose.frame[2] * kOffsetModelShift;
            pose.extra[7] = pose.frame[7] + pose.frame[6] * kOffsetModelShift;
            pose.extra[11] = pose.frame[11] + pose.frame[10] * kOffsetModelShift;
        }
        out.push_back(pose);
    }
    return out;
}

RelativeOffset track_relative_offset(const TrackPose& cab, Vec3 point) {
    const Vec3 d = segment_direction(cab);
    const double dx = d.x, dy = d.y, dz = d.z;
    const double ex = static_cast<double>(point.x) - static_cast<double>(cab.position.x);
    const double ey = static_cast<double>(point.y) - static_cast<double>(cab.position.y);
    const double ez = static_cast<double>(point.z) - static_cast<double>(cab.position.z);
    RelativeOffset r;
    r.lateral = (ez * dx - ex * dz) / std::max(std::sqrt(dz * dz + dx * dx), 1e-9);
    r.along = -(ez * dz + (ey * dy + dx * ex));
    return r;
}

std::optional<std::uint32_t> traffic_lod(double lateral, double along) {
    const double a = std::fabs(lateral);
    if (!(along >= -15 && along < 2.5 && a <= 64)) return std::nullopt;
    const std::uint32_t level =
        (along >= -3 ? 0u : along >= -6 ? 1u : along >= -9 ? 2u : along >= -12 ? 3u : 4u) + lateral_levels(a);
    if (level >= 5) return std::nullopt;
    return level;
}

bool traffic_in_range(double lateral, double along) { return traffic_lod(lateral, along).has_value(); }

TrafficModelVariant traffic_model_variant(const TrafficPose& pose, std::uint32_t level) {
    TrafficModelVariant v;
    v.id = pose.model_ids[std::min<std::uint32_t>(level, 4)];
    // The coupling train's own car is drawn the right way round even where the consist turns.
    const bool plain = (v.id & ~std::int32_t{4}) == 11960 && pose.is_coupling_train;
    v.transform = plain ? pose.frame_alt : pose.frame;
    return v;
}

}  // namespace vantrel::engine
