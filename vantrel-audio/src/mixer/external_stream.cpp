/*
 * Passes stereo frames from a producer to the mixer and estimates which frame is being heard. push
 * fills the queue, Mixer::mix drains it and counts consumed frames while holding the same mutex,
 * and record_clock ties that count to a moment so that position can extrapolate from it.
 */
#include "vantrel/audio/external_stream.hpp"

#include <algorithm>

namespace vantrel::audio {

namespace {
constexpr std::chrono::nanoseconds kMaxLatency = std::chrono::milliseconds(250);
}

// A rate of 0 would give a mixing ratio of 0, and the stream would never advance.
ExternalStream::ExternalStream(std::uint32_t rate) : rate_(std::max<std::uint32_t>(rate, 1)) {}

void ExternalStream::push(std::span<const float> samples, std::uint16_t channels) {
    const std::size_t step = std::max<std::size_t>(channels, 1);
    const std::lock_guard lock(mutex_);
    // Channels past the second are ignored and an incomplete last frame is dropped: 5 samples in 2
    // channels give 2 frames.
    for (std::size_t i = 0; i + step <= samples.size(); i += step) {
        const float left = samples[i];
        queue_.push_back({left, step >= 2 ? samples[i + 1] : left});
    }
}

void ExternalStream::finish() {
    const std::lock_guard lock(mutex_);
    finished_ = true;
}

bool ExternalStream::finished() const {
    const std::lock_guard lock(mutex_);
    return finished_;
}

std::uint64_t ExternalStream::frames_consumed() const {
    const std::lock_guard lock(mutex_);
    return consumed_;
}

std::size_t ExternalStream::queued() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

double ExternalStream::position(Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    const auto consumed = static_cast<double>(consumed_);
    if (!clock_) return consumed;
    const std::chrono::nanoseconds since = now > clock_->instant ? now - clock_->instant : std::chrono::nanoseconds(0);
    const double seconds = std::chrono::duration<double>(since).count() -
                           std::chrono::duration<double>(clock_->latency).count();
    // With 48000 frames at 48000 Hz, 10 ms since the record and 20 ms latency, the result is
    // 47520. It stays between 0 and the consumed count.
    const double p = std::max(static_cast<double>(clock_->frames) + static_cast<double>(rate_) * seconds, 0.0);
    return std::min(consumed, p);
}

void ExternalStream::record_clock(Clock::time_point instant, std::chrono::nanoseconds latency) {
    const std::lock_guard lock(mutex_);
    clock_ = PlaybackClock{consumed_, instant, std::clamp(latency, std::chrono::nanoseconds(0), kMaxLatency)};
}

}  // namespace vantrel::audio
