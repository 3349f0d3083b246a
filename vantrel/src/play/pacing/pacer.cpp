/*
 * Decides how long the event loop may sleep between redraws. note_frame keeps the shortest recent
 * interval as the period, hold_until forces polling up to an instant, and next_deadline turns
 * both, with the configured margin, into a poll, a timed wait or an open wait. next_deadline
 * changes no state, and it polls until two frames have been noted.
 */
#include "vantrel/play/pacing/pacer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vantrel::pacing {

namespace {

// The period is re-measured from the current interval after this many redraws without a
// shorter one, so a refresh rate that drops is followed.
constexpr std::uint32_t kPeriodRenewal = 240;
// 50 ms, so one long measured interval cannot push the wake-up far out.
constexpr Duration kPeriodCap{50'000'000};

}  // namespace

// The whole text must be a number of milliseconds: "2.5" gives 2,500,000 ns, while "2ms", a
// negative or an infinite value gives the default.
IdleWait idle_wait_from_text(std::optional<std::string_view> text) {
    const IdleWait fallback{};
    if (!text) return fallback;
    if (*text == "poll") return IdleWait{.poll = true};
    double millis = 0.0;
    const char* first = text->data();
    const char* last = first + text->size();
    const auto [end, ec] = std::from_chars(first, last, millis);
    if (ec != std::errc() || end != last || text->empty()) return fallback;
    if (std::isnan(millis) || std::isinf(millis) || (std::signbit(millis) && millis != 0.0)) return fallback;
    const double nanos = std::round(millis / 1000.0 * 1e9);
    // Past the duration's range the margin would overflow; such a text is refused like a word.
    if (!(nanos < static_cast<double>(std::numeric_limits<Duration::rep>::max()))) return fallback;
    return IdleWait{.poll = false, .margin = Duration(static_cast<Duration::rep>(nanos))};
}

Duration frame_cap_from_environment() {
    const char* value = std::getenv("VANTREL_FRAME_CAP_HZ");
    if (!value) return std::chrono::nanoseconds::zero();
    unsigned hz = 0;
    const char* end = value + std::strlen(value);
    const auto [at, ec] = std::from_chars(value, end, hz);
    if (ec != std::errc() || at != end || hz < 1 || hz > 1000) return std::chrono::nanoseconds::zero();
    // Integer division rounds down: 60 gives 16,666,666 ns. Zero stands for no cap.
    return std::chrono::nanoseconds(1'000'000'000 / hz);
}

Pacer Pacer::from_env() {
    const char* v = std::getenv("VANTREL_IDLE_WAIT");
    std::optional<std::string_view> text;
    if (v != nullptr) text = std::string_view(v);
    return Pacer(idle_wait_from_text(text));
}

void Pacer::note_frame(Instant now) {
    if (last_frame_) {
        // A clock reading that does not advance counts as zero rather than as a negative interval.
        const Duration d = now > *last_frame_ ? Duration(now - *last_frame_) : Duration::zero();
        if (period_ && period_age_ < kPeriodRenewal) {
            if (*period_ <= d) {
                ++period_age_;
            } else {
                period_ = d;
                period_age_ = 0;
            }
        } else {
            period_ = d;
            period_age_ = 0;
        }
    }
    last_frame_ = now;
}

void Pacer::hold_until(Instant until) {
    // A hold is only ever lengthened; an earlier instant leaves it alone.
    if (!hold_until_ || *hold_until_ < until) hold_until_ = until;
}

// With a 16 ms period and a 2 ms margin, counted from the last frame: before 14 ms it waits until
// 14, from 14 to 64 it polls, and past four periods it waits without a deadline.
platform::ControlFlow Pacer::next_deadline(Instant now) const {
    if (hold_until_ && now < *hold_until_) return platform::ControlFlow::poll();
    if (idle_wait_.poll || !last_frame_ || !period_) return platform::ControlFlow::poll();
    const Duration p = std::min(*period_, kPeriodCap);
    const Instant due = *last_frame_ + p;
    // The wake-up exists only when the margin does not reach back past the clock's origin.
    if (due.time_since_epoch() >= idle_wait_.margin) {
        const Instant wake = due - idle_wait_.margin;
        if (now < wake) return platform::ControlFlow::wait_until(wake);
    }
    if (now > *last_frame_ + 4 * p) return platform::ControlFlow::wait();
    return platform::ControlFlow::poll();
}

}  // namespace vantrel::pacing
