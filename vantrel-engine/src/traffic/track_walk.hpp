#pragma once
// Walking the route's whole slot graph, main line and side tracks, in steps of 0.125 units.

#include <cstddef>
#include <cstdint>

#include "vantrel/formats/route.hpp"

namespace vantrel::engine::traffic_detail {

inline constexpr float kStep = 0.125f;

// One slot towards higher indices. An end marker jumps to its segment's link_b. Where no link
// exists, and at the last slot, the index stays.
std::uint64_t step_up(const Route& route, std::uint64_t slot);
// One slot towards lower indices. A start marker (flags 0xF000 and above) jumps to its
// segment's link_a. Where no link exists, and at slot 0, the index stays.
std::uint64_t step_down(const Route& route, std::uint64_t slot);

inline std::uint64_t step_towards(const Route& route, std::uint64_t slot, bool up) {
    return up ? step_up(route, slot) : step_down(route, slot);
}
std::uint64_t walk_steps(const Route& route, std::uint64_t slot, std::uint64_t steps, bool up);

// A pair of reference points and the signed distance past the first, as the cars hold them.
struct WalkPos {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    float t = 0;
};

// Consumes t in steps of 0.125 until it lies within +-0.125, moving both points. False when
// the first point could not move (the end of the track graph), or when t is too large for a
// step to change it; the position then holds the point reached and the t left.
bool settle(const Route& route, WalkPos& pos);

}  // namespace vantrel::engine::traffic_detail
