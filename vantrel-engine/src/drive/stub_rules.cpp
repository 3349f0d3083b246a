// TEMPORARY: stand-ins for the rules steps that are still being built on their own branches,
// so that the drive links. Each one goes as soon as its real definition is merged.
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {

void RulesState::after_physics(DriveEvents&, const std::optional<PhysicsReadout>&) {}
void RulesState::arrival_cleanup() {}
bool RulesState::may_move() const { return phase == 1; }
void RulesState::restart_leg() {}
void RulesState::speed_band_hints(DriveEvents&, bool) {}
DriveEvents RulesState::start_demo(const RulesInput&, const std::optional<std::vector<StageEvent>>&) {
    phase = 1;
    return {};
}
StationResult RulesState::station_result() { return {}; }
RulesTickOutput RulesState::tick(const RulesInput&) { return {}; }
DriveEvents RulesState::tick_after_load(const RulesInput&) { return {}; }
DriveEvents RulesState::tick_demo(const RulesInput&, bool, std::uint32_t) { return {}; }
DriveEvents RulesState::tick_frozen(const RulesInput&, const PhysicsReadout&) { return {}; }

}  // namespace vantrel::engine
