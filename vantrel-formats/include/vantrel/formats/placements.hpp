#pragma once
// What the route scene shows around a position on the main line: the intervals during which
// each placement is switched on, and the track pieces laid along the track and along the track
// runs of the buckets around the position.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "vantrel/formats/route.hpp"
#include "vantrel/formats/scene_tables.hpp"
#include "vantrel/formats/track.hpp"
#include "vantrel/formats/track_pieces.hpp"

namespace vantrel {

inline constexpr std::uint64_t kNeverOff = std::numeric_limits<std::uint64_t>::max();

struct ActivationRun {
    std::uint64_t start = 0;       // main-line slot at which the placement is switched on
    std::uint64_t end = kNeverOff;  // slot at which it is switched off
    std::uint16_t placement = 0;
    bool operator==(const ActivationRun&) const = default;
};

// Sorted by start, then placement.
std::vector<ActivationRun> collect_activation_runs(const Route& route);

// `scene_key` is the scenery variant; `a` a main-line slot counted from segment 0's first.
// A route without segments, or a variant past the tables, stops the program.
std::vector<PieceInstance> collect_visible_pieces(const Route& route, const SceneTables& scene,
                                                  std::size_t scene_key, std::uint64_t a,
                                                  const TrackPose& camera, const PieceView& view);

// As collect_visible_pieces, and also the runs of up to `behind` buckets behind the position.
std::vector<PieceInstance> collect_visible_pieces_behind(const Route& route,
                                                         const SceneTables& scene,
                                                         std::size_t scene_key, std::uint64_t a,
                                                         const TrackPose& camera,
                                                         std::uint64_t behind,
                                                         const PieceView& view);

}  // namespace vantrel
