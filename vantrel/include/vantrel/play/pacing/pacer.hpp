#pragma once
// How the event loop waits between redraws. The pacer learns the redraw interval from the
// redraws themselves (with vsync on, presenting blocks until the refresh, so the shortest
// recent interval is the refresh period), wakes the loop a margin before the next redraw is
// due, polls while an input hold window is open, and lets the loop sleep for events once
// redraws have stalled for more than four periods.
//
// A plain record on the main thread: constant time, no allocation, no clock of its own (every
// instant is handed in).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/platform/window.hpp"

namespace vantrel::pacing {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// How early the loop wakes before a redraw is due, or never sleep.
struct IdleWait {
    bool poll = false;
    Duration margin{1'000'000};  // without poll
    bool operator==(const IdleWait&) const = default;
};

// The value of VANTREL_IDLE_WAIT: exactly "poll", else a decimal number of milliseconds that
// is zero or positive and finite; anything else (also a margin too large for a duration, or no
// value at all) is the default 1.0 ms.
IdleWait idle_wait_from_text(std::optional<std::string_view> text);

// VANTREL_FRAME_CAP_HZ as the shortest frame interval: whole frames a second from 1 to 1000,
// anything else (or unset) none. A software device on a display without vertical blanks
// presents as fast as it can draw; the window tests cap it, since the frames beyond a display's
// rate cost their run its processor time and change nothing they check.
Duration frame_cap_from_environment();

class Pacer {
public:
    explicit Pacer(IdleWait idle_wait = {}) : idle_wait_(idle_wait) {}
    // Reads VANTREL_IDLE_WAIT once.
    static Pacer from_env();

    // A redraw is about to be drawn at `now`.
    void note_frame(Instant now);
    // Polls until at least `until`.
    void hold_until(Instant until);
    // What the loop does before it would sleep.
    platform::ControlFlow next_deadline(Instant now) const;

    std::optional<Duration> period() const { return period_; }
    std::uint32_t period_age() const { return period_age_; }
    const IdleWait& idle_wait() const { return idle_wait_; }

private:
    std::optional<Duration> period_;
    std::uint32_t period_age_ = 0;
    IdleWait idle_wait_;
    std::optional<Instant> last_frame_;
    std::optional<Instant> hold_until_;
};

}  // namespace vantrel::pacing
