#pragma once
// Frame-phase timing and the frame trace.
//
// With VANTREL_FRAME_TRACE set to a path, every presented frame becomes one tab-separated row
// of that file: the exclusive time of each phase, a few counters, the screen and the canvas
// size. Only the thread that makes the first perf call records (the game calls `init` on its
// main thread first thing); rows are formatted there and handed over a channel to the
// detached thread "frame-trace", which alone touches the file. Unset, every call costs one
// check of the one-time state and of a flag.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::perf {

// The timed phases, in the order of their columns.
enum class Phase : std::uint8_t {
    Tick, Compose, Upload2d, Build3d, Upload3d, Render, Acquire, Present, Movie,
};
inline constexpr std::size_t phase_count = 9;

// Per-frame counters. Upload2dKb is counted in bytes and written in KiB.
enum class Counter : std::uint8_t { Ticks, Composes, Upload2dKb, FullComposes };
inline constexpr std::size_t counter_count = 4;

// A reading of the monotonic clock, as time since the clock's own origin.
using Instant = std::chrono::nanoseconds;
using ClockFn = Instant (*)();

// Replaces the monotonic clock (tests drive time by hand). Call it before any other perf call.
void set_clock(ClockFn clock);

namespace detail {
struct TraceChannel;
}

// The sending end of the channel to the writer thread; the writer ends when the last one is
// destroyed.
class TraceSender {
public:
    explicit TraceSender(std::shared_ptr<detail::TraceChannel> channel);
    TraceSender(TraceSender&&) noexcept = default;
    TraceSender& operator=(TraceSender&&) noexcept = default;
    TraceSender(const TraceSender&) = delete;
    TraceSender& operator=(const TraceSender&) = delete;
    ~TraceSender();

    // False when the writer is gone.
    bool send_row(std::string row) const;
    // Blocks until every row sent before has been written out; returns at once when the
    // writer is gone.
    void flush() const;

private:
    std::shared_ptr<detail::TraceChannel> channel_;
};

// The recording state of one thread.
class FrameTrace {
public:
    FrameTrace(TraceSender sender, Instant start);

    // Exclusive timing: a nested phase pauses the one around it.
    void begin(Phase phase, Instant now);
    // Ends the innermost open phase, whichever it is; nothing when none is open.
    void end(Instant now);
    void count(Counter counter, std::uint64_t amount);
    // Produces one row, resets the sums and counters and sends the row to the writer.
    void end_frame(std::string_view screen, std::uint64_t width, std::uint64_t height, Instant now);
    void flush() const { sender_.flush(); }

private:
    struct Open {
        Phase phase;
        Instant started;
    };
    TraceSender sender_;
    std::vector<Open> stack_;
    Instant start_;
    std::array<Instant, phase_count> sums_{};
    std::optional<Instant> last_;
    std::uint64_t frame_ = 0;
    std::array<std::uint64_t, counter_count> counters_{};
};

// Runs the one-time start if no perf call has run it yet.
void init();
// True when tracing is on (also on threads that do not record); keep it for `end`.
bool begin(Phase phase);
void end(bool began);
void count(Counter counter, std::uint64_t amount);
void end_frame(std::string_view screen, std::uint64_t width, std::uint64_t height);
void flush();
// The calling thread's slot; it holds a record only on the thread that started the trace.
std::optional<FrameTrace>& thread_record();

// Brackets a phase for the life of a scope.
class PhaseGuard {
public:
    explicit PhaseGuard(Phase phase) : began_(begin(phase)) {}
    ~PhaseGuard() { end(began_); }
    PhaseGuard(const PhaseGuard&) = delete;
    PhaseGuard& operator=(const PhaseGuard&) = delete;

private:
    bool began_;
};

// The header line of the file, without its line end.
extern const std::string_view trace_header;

}  // namespace vantrel::perf
