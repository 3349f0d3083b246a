#pragma once
// The stop-approach replay: a ring of the last 400 distances to the stop (or to an obstacle),
// sampled once per tick while the train approaches. It feeds the obstacle scene and the
// station result's approach curve.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/engine/events.hpp"

namespace vantrel::engine {

inline constexpr std::size_t kStopReplaySamples = 400;

// The summary of the ring taken when an obstacle stop ends.
struct ObstacleResult {
    std::uint64_t start = 0;   // the first sample the scene replays
    std::int32_t samples = 0;  // samples from `start` to the end of the recording
    ObstacleOutcome outcome = ObstacleOutcome::StoppedShort;
    bool operator==(const ObstacleResult&) const = default;
};

struct StopReplay {
    // Metres: positive short of the stop or obstacle, negative past it.
    std::array<float, kStopReplaySamples> samples{};
    std::uint64_t count = 0;  // index of the next write, always below 400
    bool full = false;        // the ring has wrapped at least once

    // Writes a sample at `count` and advances it, wrapping from 399 to 0 and setting `full`.
    void record(float sample);
    void clear();

    // Puts the ring in time order, scales a short stop or extends a hit, in place, and says
    // where the obstacle scene starts replaying.
    ObstacleResult summarise();
    // At most 120 samples, oldest first; the ring is a copy, so the caller's is never changed.
    static std::vector<float> approach_samples(StopReplay ring, float offset);

    bool operator==(const StopReplay&) const = default;
};

}  // namespace vantrel::engine
