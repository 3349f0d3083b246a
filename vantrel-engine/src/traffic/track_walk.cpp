/*
 * Moves points along the slot graph of a route, following segment links at the marker slots. The
 * single steps report a dead end by returning the slot they were given, and both walk_steps and
 * settle rely on that to stop. A link that is absent or points past the slots counts as a dead end
 * too, as does a slot outside the route.
 */
#include "track_walk.hpp"

namespace vantrel::engine::traffic_detail {

namespace {

constexpr std::uint16_t kBoundaryMask = 0xF000;
constexpr std::uint16_t kEndMark = 0xE000;
constexpr std::uint16_t kStartMarkFloor = 0xF000;

}  // namespace

std::uint64_t step_up(const Route& route, std::uint64_t slot) {
    const std::uint64_t n = route.slots.size();
    if (slot >= n) return slot;
    if ((route.slots[slot].flags & kBoundaryMask) == kEndMark) {
        // The marker sits at its segment's end index.
        for (const Segment& s : route.segments)
            if (s.end_marker && s.end == slot) return s.link_b && *s.link_b < n ? *s.link_b : slot;
        return slot;
    }
    // The last slot has nothing after it: the car is at the end of the track.
    return slot + 1 < n ? slot + 1 : slot;
}

std::uint64_t step_down(const Route& route, std::uint64_t slot) {
    const std::uint64_t n = route.slots.size();
    if (slot >= n) return slot;
    if (route.slots[slot].flags >= kStartMarkFloor) {
        // The marker sits just before its segment's first slot.
        for (const Segment& s : route.segments)
            if (s.start_marker && s.first == slot + 1) return s.link_a && *s.link_a < n ? *s.link_a : slot;
        return slot;
    }
    return slot > 0 ? slot - 1 : slot;
}

std::uint64_t walk_steps(const Route& route, std::uint64_t slot, std::uint64_t steps, bool up) {
    for (std::uint64_t i = 0; i < steps; ++i) {
        const std::uint64_t next = step_towards(route, slot, up);
        // An unmoved slot would stay unmoved for all remaining steps, so the walk ends early.
        if (next == slot) break;
        slot = next;
    }
    return slot;
}

// A t of 0.3 takes two steps up and leaves about 0.05; exactly 0.125 takes none. The step is
// tested before pos is written, so a failed one leaves points and t matching. Only a decides
// failure: b may stand still at a dead end while a goes on.
bool settle(const Route& route, WalkPos& pos) {
    while (pos.t > kStep) {
        const float next_t = pos.t - kStep;
        // An infinite t would not shrink, and on a looped track the walk would not end.
        if (next_t == pos.t) return false;
        const std::uint64_t a = step_up(route, pos.a);
        if (a == pos.a) return false;
        pos.a = a;
        pos.b = step_up(route, pos.b);
        pos.t = next_t;
    }
    while (pos.t < -kStep) {
        const float next_t = pos.t + kStep;
        if (next_t == pos.t) return false;
        const std::uint64_t a = step_down(route, pos.a);
        if (a == pos.a) return false;
        pos.a = a;
        pos.b = step_down(route, pos.b);
        pos.t = next_t;
    }
    return true;
}

}  // namespace vantrel::engine::traffic_detail
