#pragma once
// The rules half of a drive: the referee of one stage run.
//
// Only the display queues and their due flag are held so far; the rest of the rules state
// (stage clock, timetable, signal blocks, stops, obstacles, weather, the stop replay ring, the
// coupling) joins this record as the rules steps are built. It stays one plain record that is
// copied whole, so it holds no references except its own growable arrays.

#include <cstdint>
#include <optional>

#include "vantrel/engine/hint_queue.hpp"

namespace vantrel::engine {

// The first hint timer after a pending advance.
struct HintPeek {
    std::int32_t ticks = 0;
    std::int32_t delay = 0;
    bool operator==(const HintPeek&) const = default;
};

// What the signal queue shows after a pending advance.
struct SignalPeek {
    std::uint8_t shown = 0;
    std::int16_t id = 0;
    bool operator==(const SignalPeek&) const = default;
};

struct RulesState {
    HintQueue signal_queue;
    HintTimers hint_timers;
    // The display queues advance at the start of the next step: a change made in a tick is
    // first counted down in the following one.
    bool queues_due = false;

    // What the trace tools log: the queues as the coming advance will leave them, read from
    // copies, so the state never changes.
    std::optional<HintPeek> peek_hint(float odometer) const;
    SignalPeek current_hint(float odometer) const;
};

}  // namespace vantrel::engine
