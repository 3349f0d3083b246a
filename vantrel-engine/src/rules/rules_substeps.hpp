#pragma once
// Pieces of the sub-steps that the step before physics needs as well.

#include <cstdint>

#include "rules_steps.hpp"

namespace vantrel::engine::rules {

// A speed-limit notice of kind 4 (applies while no limit is noticed) or 5 (applies while one
// is): limit_state 0, enforcement from int(odometer + offset), the limit (kmh + allowance) in
// m/s and a SpeedLimit event. The caller has checked that kmh lies in 20..129. False when the
// kind's condition on limit_state failed and nothing happened.
bool apply_speed_limit(RulesState& s, StepContext& c, std::int16_t kind, std::int32_t kmh,
                       std::int32_t notice, std::int32_t offset);

// The last two steps of update_timetable: the approach entry and dist_to_stop_r.
void approach_entry(RulesState& s);

// The block at index k; an index past the schedule is a broken invariant.
SignalBlock& block_at(RulesState& s, std::uint64_t k);

// int(odometer + distance) formed wide: the sum in double, truncated and saturated.
std::int32_t odometer_plus(float odometer, std::int64_t distance);

}  // namespace vantrel::engine::rules
