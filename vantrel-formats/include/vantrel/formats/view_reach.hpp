#pragma once
// Stretches the activation runs of the route's placements to a wider or longer view than the
// one they were made for: a placement is shown from the first track position from which it is
// visible, and (with the extended view) until the last one.

#include <cstdint>
#include <vector>

#include "vantrel/formats/model_radius.hpp"
#include "vantrel/formats/placements.hpp"
#include "vantrel/formats/route.hpp"

namespace vantrel {

struct ViewReach {
    std::uint64_t max_samples = 0;  // how many track positions a run may grow by
    float distance = 0;             // draw distance in world units
    float tan_half = 0;             // tangent of the half view angle
};

// The source game's own view.
inline constexpr float kSourceTanHalf = 0.634f;

// Each run's start moved back to the first position from which its placement is visible;
// sorted by (start, placement).
std::vector<ActivationRun> scene_view_reach(const Route& route, const std::vector<ActivationRun>& runs,
                                            const ViewReach& reach, const ModelMap& models);

// In input order, each end moved forward while the placement stays in the extended view.
std::vector<ActivationRun> scene_view_reach_collect(const Route& route,
                                                    const std::vector<ActivationRun>& runs,
                                                    const ViewReach& reach,
                                                    const ModelMap& models);

// The last track position that is sampled: the cursor's forward limit, capped at the length
// of the activation index.
std::uint64_t view_sample_limit(const Route& route);

}  // namespace vantrel
