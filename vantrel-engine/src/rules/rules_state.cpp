#include "vantrel/engine/rules_state.hpp"

namespace vantrel::engine {

std::optional<HintPeek> RulesState::peek_hint(float odometer) const {
    HintTimers copy = hint_timers;
    if (queues_due) copy.advance(odometer);
    if (copy.entries.empty()) return std::nullopt;
    return HintPeek{copy.entries.front().ticks, copy.entries.front().delay};
}

SignalPeek RulesState::current_hint(float odometer) const {
    if (!queues_due) return SignalPeek{signal_queue.shown, signal_queue.shown_id};
    HintQueue copy = signal_queue;
    copy.tick(odometer);
    return SignalPeek{copy.shown, copy.shown_id};
}

}  // namespace vantrel::engine
