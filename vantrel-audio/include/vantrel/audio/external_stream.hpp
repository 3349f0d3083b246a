#pragma once
// Sound that arrives from outside the bank (the intro movie's): a queue of stereo frames at its
// own rate that a producer on the game side fills and the mixer plays, with the playback clock
// the producer keeps its pictures in step with. Shared by reference count between the producer
// and the mixer; every operation takes the stream's lock for its duration.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>

#include "vantrel/audio/resampler.hpp"

namespace vantrel::audio {

class Mixer;

class ExternalStream {
public:
    using Clock = std::chrono::steady_clock;

    // Empty, unfinished, no clock; a rate of 0 becomes 1.
    explicit ExternalStream(std::uint32_t rate);

    // Appends interleaved samples as frames; a trailing partial frame is dropped. With 0 or 1
    // channel each sample is both channels; with more, a frame keeps its first two samples.
    void push(std::span<const float> samples, std::uint16_t channels);
    // The producer has pushed its last frame: the mixer plays silence after the queue.
    void finish();

    std::uint32_t rate() const { return rate_; }
    bool finished() const;
    // Frames the mixer has stepped past, the silence after the end included.
    std::uint64_t frames_consumed() const;
    std::size_t queued() const;
    // The frame being heard at `now`: estimated from the last callback's count, instant and
    // latency, never past what was consumed and never negative; the consumed count itself
    // before the first callback.
    double position(Clock::time_point now) const;

    // Set by each data callback while the stream is attached. A latency above 250 ms is
    // recorded as 250 ms.
    void record_clock(Clock::time_point instant, std::chrono::nanoseconds latency);

private:
    friend class Mixer;
    struct PlaybackClock {
        std::uint64_t frames = 0;
        Clock::time_point instant;
        std::chrono::nanoseconds latency{0};
    };

    mutable std::mutex mutex_;
    std::deque<StereoFrame> queue_;
    std::optional<PlaybackClock> clock_;
    std::uint64_t consumed_ = 0;
    bool finished_ = false;
    std::uint32_t rate_;
};

}  // namespace vantrel::audio
