#include "vantrel/engine/traffic.hpp"

namespace vantrel::engine {

void Traffic::clear() {
    cars.clear();
    pending = PendingSpawn{};
    sequence_kind = kNoSequence;
    sequence_tick = 0;
}

SpawnRequest from_stage_spawn(const StageSpawn& record) {
    return SpawnRequest{record[0], record[1], record[2], record[3], record[7]};
}

void spawn_car(Traffic&, const SpawnRequest&, const TrafficContext&) {}
void spawn_consist(Traffic&, const ConsistRequest&, std::uint64_t, const TrafficContext&) {}
void place_obstacle(Traffic&, const ObstacleRequest&, std::uint64_t, const TrafficContext&) {}
void prepare(Traffic&, const TrafficContext&) {}
void emit_sounds(Traffic&, const Route&, const TrackPose&) {}
std::vector<TrafficPose> poses(const Traffic&, float, const Route&) { return {}; }
RelativeOffset track_relative_offset(const TrackPose&, Vec3) { return {}; }
std::optional<std::uint32_t> traffic_lod(double, double) { return std::nullopt; }
bool traffic_in_range(double, double) { return false; }
TrafficModelVariant traffic_model_variant(const TrafficPose&, std::uint32_t) { return {}; }

}  // namespace vantrel::engine
