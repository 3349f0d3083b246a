#include "vantrel/engine/stop_replay.hpp"

#include <algorithm>
#include <cmath>

namespace vantrel::engine {

namespace {
double stop_replay_wide(float v) { return static_cast<double>(v); }
}  // namespace

void StopReplay::record(float sample) {
    samples[count] = sample;
    if (++count == kStopReplaySamples) {
        count = 0;
        full = true;
    }
}

void StopReplay::clear() {
    count = 0;
    full = false;
}

ObstacleResult StopReplay::summarise() {
    ObstacleResult out;
    std::size_t n = 0;
    if (full) {
        std::rotate(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count),
                    samples.end());
        n = kStopReplaySamples;
    } else {
        n = count;
    }

    if (n > 0) {
        const float v = samples[n - 1];
        if (v < 0) {
            // Reached the obstacle: the last step's closing speed tells a hard hit.
            const float before = n >= 2 ? samples[n - 2] : 0.0f;
            float e = before - v;
            out.outcome = stop_replay_wide(e) >= 0.16 ? ObstacleOutcome::HitFast : ObstacleOutcome::Hit;
            if (!full) {
                // The recording runs on past the obstacle, slowing by 0.015 m per tick.
                while (e > 0 && n < kStopReplaySamples) {
                    samples[n] = samples[n - 1] - e;
                    ++n;
                    if (stop_replay_wide(e) <= 1e-5) break;
                    e = e - 0.015f;
                }
                // A run that fills the ring wraps the count as a write does, so that `count`
                // stays an index of the ring.
                if (n == kStopReplaySamples) {
                    count = 0;
                    full = true;
                } else {
                    count = n;
                }
            }
        } else {
            // Stopped short: scaled so that the final distance is at most 50 m.
            out.outcome = ObstacleOutcome::StoppedShort;
            const double p = stop_replay_wide(v) * 0.02;
            const float d = p >= 0.9999999701976776 ? static_cast<float>(p) : 1.0f;
            for (std::size_t i = 0; i < n; ++i) samples[i] = samples[i] / d;
        }
    }

    // A NaN never qualifies.
    const auto first = std::find_if(samples.begin(), samples.end(),
                                    [](float s) { return s <= 70.0f; });
    const auto n32 = static_cast<std::int32_t>(n);
    if (first == samples.end()) {
        out.start = 0;
        out.samples = n32 - static_cast<std::int32_t>(kStopReplaySamples);
    } else {
        out.start = static_cast<std::uint64_t>(first - samples.begin());
        out.samples = n32 - static_cast<std::int32_t>(out.start);
    }
    return out;
}

std::vector<float> StopReplay::approach_samples(StopReplay ring, float offset) {
    auto& s = ring.samples;
    if (offset != 0)  // a NaN offset is added too
        for (float& x : s) x = x + offset;

    const float v = s[(ring.count + kStopReplaySamples - 1) % kStopReplaySamples];
    if (v <= -10.0f) {
        // Ran far past: a made-up approach from 20 m replaces the recording.
        s[0] = 20.0f;
        const double big = std::fabs(stop_replay_wide(v));
        const double e = big + 20.0 + big + 20.0;
        double f = 0.008333333333333333 * e;
        float g = 20.0f;
        for (std::size_t i = 1; i <= 119; i += 2) {
            s[i] = static_cast<float>(stop_replay_wide(g) - f);
            const double h = e * 6.944444444444444e-5;
            g = static_cast<float>(stop_replay_wide(static_cast<float>(stop_replay_wide(g) - f)) - (f - h));
            s[i + 1] = g;
            f = f - h - h;
        }
        return std::vector<float>(s.begin(), s.begin() + 120);
    }

    const std::size_t k = (ring.full || ring.count > 119) ? 120 : ring.count;
    if (k == 0) return {};
    const std::size_t first = ring.full ? (ring.count + 280) % kStopReplaySamples
                              : ring.count >= 120 ? ring.count - 120
                                                  : 0;
    std::vector<float> out(k);
    for (std::size_t i = 0; i < k; ++i) out[i] = s[(first + i) % kStopReplaySamples];
    return out;
}

}  // namespace vantrel::engine
