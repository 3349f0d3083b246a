/*
 * Keeps a sliding window of stereo frames around the current one for the interpolating resamplers.
 * refill sets the window up from a position and remembers where the next fetch goes; advance then
 * moves it by one frame, and feeds silence once the source has ended.
 */
#include "vantrel/audio/sample_window.hpp"

namespace vantrel::audio {

void SampleWindow::push(StereoFrame f) {
    ring_[start_] = f;
    // The second copy keeps the kWindowFrames entries from start_ contiguous and in order, oldest
    // first, wherever start_ stands, so the filter need not wrap.
    ring_[start_ + kWindowFrames] = f;
    start_ = (start_ + 1) % kWindowFrames;
}

void SampleWindow::refill(const SoundSource& source, std::uint64_t current, bool ended,
                          bool keep_history) {
    std::array<StereoFrame, kWindowFrames> frames{};
    // Shifted by one, the former current frame becomes the newest history frame. The result is
    // gathered in a separate array because the ring being read is overwritten below.
    if (keep_history)
        for (std::size_t i = 0; i < kWindowCurrent; ++i) frames[i] = (*this)[i + 1];
    bool more = false;
    std::uint64_t position = current;
    if (!ended) {
        more = true;
        for (std::size_t i = kWindowCurrent; i < kWindowFrames && more; ++i) {
            frames[i] = source.frame(position);
            const std::optional<std::uint64_t> n = source.next(position);
            more = n.has_value();
            if (n) position = *n;
        }
    }
    for (std::size_t i = 0; i < kWindowFrames; ++i) {
        ring_[i] = frames[i];
        ring_[i + kWindowFrames] = frames[i];
    }
    start_ = 0;
    fetch_more_ = more;
    fetch_position_ = position;
}

void SampleWindow::advance(const SoundSource& source) {
    StereoFrame f{};
    if (fetch_more_) {
        f = source.frame(fetch_position_);
        const std::optional<std::uint64_t> n = source.next(fetch_position_);
        fetch_more_ = n.has_value();
        if (n) fetch_position_ = *n;
    }
    push(f);
}

StereoFrame linear_window_frame(const SampleWindow& w, double fraction) {
    const StereoFrame a = w[kWindowCurrent];
    const StereoFrame b = w[kWindowCurrent + 1];
    const auto f = static_cast<float>(fraction);
    return {a.left + f * (b.left - a.left), a.right + f * (b.right - a.right)};
}

}  // namespace vantrel::audio
