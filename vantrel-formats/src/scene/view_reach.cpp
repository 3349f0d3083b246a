/*
 * Stretches activation runs along the track so that a model is on while a viewer with the given
 * cone and distance could see it. Two separate passes do this: one moves starts back, the other
 * moves ends forward. Both reduce a track sample to a position and direction in x and z and test
 * it against a placement taken as a circle of the model's radius, so height plays no part. The
 * start pass checks cone and distance, the end pass the cone alone. Both work on a copy of the
 * caller's runs.
 */
#include "vantrel/formats/view_reach.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace vantrel {
namespace {

// The smallest normal float: the least length a direction is divided by.
constexpr float kMinLength = 1.1754944e-38f;

struct Sample {
    float x, y, z;
    float dx, dz;
};

Sample sample_at(const Route& route, std::uint64_t i) {
    const TrackPose pose = track_point_at(route, i, 0.0f, 0.0f);
    const float ddx = pose.ahead.x - pose.position.x;
    const float ddz = pose.ahead.z - pose.position.z;
    // If the point ahead has the same x and z as the position, this floor avoids 0 / 0: the
    // direction becomes (0, 0) instead of NaN.
    const float len = std::max(std::sqrt(ddx * ddx + ddz * ddz), kMinLength);
    return {pose.position.x, pose.position.y, pose.position.z, ddx / len, ddz / len};
}

struct Target {
    float x, z, r;
};

struct Seen {
    float along, lateral;
};

// With a unit direction, along is the distance ahead (negative when behind) and lateral the
// distance from the line of view, to either side.
Seen seen_from(const Sample& s, const Target& p) {
    return {s.dz * (p.z - s.z) + s.dx * (p.x - s.x),
            std::fabs(s.dz * (p.x - s.x) - s.dx * (p.z - s.z))};
}

bool in_cone(const Seen& v, const Target& p, float tan_half) {
    // The root widens the cone by r / cos(half angle), so touching its edge is enough. With
    // tan_half 0.75 the root is 1.25: a circle of radius 4 centred 8 ahead passes up to lateral 6
    // + 5 = 11.
    return -p.r < v.along && v.along * tan_half + std::sqrt(tan_half * tan_half + 1.0f) * p.r >= v.lateral;
}

bool visible(const Sample& s, const Target& p, const ViewReach& reach) {
    const Seen v = seen_from(s, p);
    if (!in_cone(v, p, reach.tan_half)) return false;
    const float ex = p.x - s.x, ez = p.z - s.z;
    return reach.distance >= std::sqrt(ez * ez + ex * ex) - p.r;
}

Target target_of(const Route& route, const ModelMap& models, std::size_t placement) {
    const Placement& p = route.placements[placement];
    return {p.at4, p.at12, model_radius(models, static_cast<std::uint32_t>(p.id))};
}

void sort_runs(std::vector<ActivationRun>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const ActivationRun& a, const ActivationRun& b) {
        if (a.start != b.start) return a.start < b.start;
        return a.placement < b.placement;
    });
}

}  // namespace

std::uint64_t view_sample_limit(const Route& route) {
    if (route.segments.empty()) return 0;
    const Segment& s = route.segments[0];
    // A segment shorter than the margin gives a negative value here, which is turned into 0 below.
    const std::int64_t limit = static_cast<std::int64_t>(s.end) + (s.end_marker ? 1 : 0) -
                               static_cast<std::int64_t>(s.first) - kTrackEndMargin;
    const auto capped = std::min<std::uint64_t>(limit < 0 ? 0 : static_cast<std::uint64_t>(limit),
                                                route.activation_index.size());
    return capped;
}

std::vector<ActivationRun> scene_view_reach(const Route& route, const std::vector<ActivationRun>& runs,
                                            const ViewReach& reach, const ModelMap& models) {
    const std::uint64_t limit = view_sample_limit(route);
    std::vector<Sample> samples;
    if (!route.segments.empty()) {
        samples.reserve(static_cast<std::size_t>(limit) + 1);
        for (std::uint64_t i = 0; i <= limit; ++i) samples.push_back(sample_at(route, i));
    }
    std::vector<ActivationRun> out = runs;
    sort_runs(out);
    std::unordered_map<std::uint16_t, std::uint64_t> last_end;
    for (ActivationRun& run : out) {
        // A bound of at least 1 keeps the unsigned countdown below from wrapping past 0.
        std::uint64_t bound = 1;
        if (const auto it = last_end.find(run.placement); it != last_end.end())
            bound = std::max<std::uint64_t>(it->second, 1);
        last_end[run.placement] = run.end;
        if (run.placement >= route.placements.size()) continue;
        // With start 50, max_samples 20 and the placement's previous run ending at 35, back is 30
        // but low is 35, so the two runs can meet without overlapping.
        const std::uint64_t back = run.start > reach.max_samples ? run.start - reach.max_samples : 0;
        const std::uint64_t low = std::max(back, bound);
        if (low >= run.start) continue;
        const Target p = target_of(route, models, run.placement);
        for (std::uint64_t s = run.start - 1; s >= low && s < samples.size(); --s) {
            // Stopping at the first sample out of view keeps the run unbroken.
            if (!visible(samples[s], p, reach)) break;
            run.start = s;
        }
    }
    sort_runs(out);
    return out;
}

std::vector<ActivationRun> scene_view_reach_collect(const Route& route,
                                                    const std::vector<ActivationRun>& runs,
                                                    const ViewReach& reach,
                                                    const ModelMap& models) {
    const std::uint64_t limit = view_sample_limit(route);
    std::vector<ActivationRun> out = runs;
    for (ActivationRun& run : out) {
        if (run.placement >= route.placements.size() || run.end == kNeverOff || run.end > limit ||
            route.segments.empty())
            continue;
        const Target p = target_of(route, models, run.placement);
        const Seen at_end = seen_from(sample_at(route, run.end), p);
        // Still well inside the source game's own view: the run was made for it.
        if (at_end.along > 0.0f && at_end.lateral < at_end.along * kSourceTanHalf * 0.9f) continue;
        // Comparing before adding keeps the sum within limit. With limit 100 and max_samples 30,
        // an end of 80 is bounded by 100 and an end of 60 by 90.
        const std::uint64_t bound =
            std::min(limit, run.end > limit - std::min(limit, reach.max_samples)
                                ? limit
                                : run.end + reach.max_samples);
        std::uint64_t k = run.end;
        while (k < bound && in_cone(seen_from(sample_at(route, k), p), p, reach.tan_half)) ++k;
        run.end = k;
    }
    return out;
}

}  // namespace vantrel
