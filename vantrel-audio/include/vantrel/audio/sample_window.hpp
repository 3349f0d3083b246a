#pragma once
// The 32 most recent frames of a source that the sinc filter reads: window index 15 is the
// current sample, 0 to 14 the samples before it, 16 to 31 those after it. Held in a ring of 64
// frames in which every frame is written twice, at k and k + 32, so that the window is always
// one contiguous run of the ring, from `start`.

#include <array>
#include <cstdint>
#include <span>

#include "vantrel/audio/resampler.hpp"

namespace vantrel::audio {

inline constexpr std::size_t kWindowFrames = 32;
inline constexpr std::size_t kWindowCurrent = 15;

class SampleWindow {
public:
    // All silence, no further samples.
    SampleWindow() = default;

    std::span<const StereoFrame, kWindowFrames> window() const {
        return std::span<const StereoFrame, kWindowFrames>(ring_.data() + start_, kWindowFrames);
    }
    StereoFrame operator[](std::size_t i) const { return ring_[start_ + i]; }
    std::uint32_t start() const { return start_; }
    const std::array<StereoFrame, 2 * kWindowFrames>& ring() const { return ring_; }

    // Whether more source samples follow, and the next one to enter the window (normally the
    // current index + 17).
    bool fetch_more() const { return fetch_more_; }
    std::uint64_t fetch_position() const { return fetch_position_; }

    // One sample enters as window index 31; every other moves down by one.
    void push(StereoFrame f);
    // Starts the window over at sample `current` of `source` (the voice started, jumped or
    // switched to sinc): window indices 0 to 14 keep the old window's 1 to 15 when `keep_history`
    // says so, else silence; 15 to 31 are fetched from `current` on by the step rules unless
    // the voice has `ended`, silence past the source's end.
    void refill(const SoundSource& source, std::uint64_t current, bool ended, bool keep_history);
    // One whole input sample in sinc mode: the sample at the fetch position, or silence once
    // the source has ended, enters the window.
    void advance(const SoundSource& source);

private:
    std::array<StereoFrame, 2 * kWindowFrames> ring_{};
    std::uint32_t start_ = 0;
    bool fetch_more_ = false;
    std::uint64_t fetch_position_ = 0;
};

// Window index 15 + fraction × (index 16 − index 15), per channel in f32.
StereoFrame linear_window_frame(const SampleWindow& w, double fraction);

}  // namespace vantrel::audio
