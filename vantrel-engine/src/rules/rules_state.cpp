/*
 * Previews the hint timers and signal queue as a due advance would leave them, without changing
 * the state.
 */
#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {

std::optional<HintPeek> RulesState::peek_hint(float odo) const {
    HintTimers copy = hint_timers;
    if (queues_due) copy.advance(odo);
    if (copy.entries.empty()) return std::nullopt;
    return HintPeek{copy.entries.front().ticks, copy.entries.front().delay};
}

SignalPeek RulesState::current_hint(float odo) const {
    if (!queues_due) return SignalPeek{signal_queue.shown, signal_queue.shown_id};
    // Ticking the real queue here would make advance_queues tick it a second time.
    HintQueue copy = signal_queue;
    copy.tick(odo);
    return SignalPeek{copy.shown, copy.shown_id};
}

}  // namespace vantrel::engine
