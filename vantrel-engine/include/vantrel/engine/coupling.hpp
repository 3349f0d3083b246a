#pragma once
// The coupling that ends some stages after a clean final stop: the train pulls up to a consist
// standing 40 m beyond the stop mark while voice prompts count the distance down, and the
// contact speed decides the result.

#include <cstdint>
#include <optional>
#include <vector>

#include "vantrel/engine/events.hpp"

namespace vantrel::engine {

// Kept by the rules; the member initialisers are the values a coupling starts with.
struct CouplingState {
    std::uint8_t kind = 0;        // 0 intro, 1 approach, 2 result, 3 finished
    std::uint8_t result = 0;      // a CouplingResult once judged
    std::int32_t tick = 0;        // ticks within the intro or the result
    std::int32_t countdown = 1801;
    std::int32_t approach_ticks = 0;
    std::int32_t points = 0;      // seconds earned, paid at the end
    float dist_m = 40.0f;         // to the coupling point
    std::int32_t dist_whole = 0;
    std::int32_t kmh = 0;
    std::uint8_t horn_state = 0;  // 0 not yet sounded, 1 expected after the stop mark, 255 none
    std::uint8_t cue_stage = 0;   // 0 to 7, the last distance cue given
    bool coupled_look = false;    // the consist is drawn coupled
    bool operator==(const CouplingState&) const = default;
};

struct CouplingInput {
    float speed = 0;         // m/s
    float dist_to_stop = 0;  // m; the coupling point lies 40 m beyond the stop
    std::uint8_t horn_pressed = 0;  // lowest bit
};

struct CouplingHint {
    std::uint16_t number = 0;
    std::int32_t value = 0;
    bool operator==(const CouplingHint&) const = default;
};

struct CouplingOutput {
    std::vector<CouplingCue> cues;
    std::optional<std::int32_t> points;  // seconds to pay
    std::optional<CouplingHint> hint;
    bool stop = false;                   // hold the train this tick
    bool operator==(const CouplingOutput&) const = default;
};

struct Coupling {
    static CouplingOutput step(CouplingState& state, const CouplingInput& input);
};

}  // namespace vantrel::engine
