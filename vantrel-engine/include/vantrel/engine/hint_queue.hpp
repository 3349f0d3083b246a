#pragma once
// The HUD's countdown lists: HintQueue for the signal sprites (and the HUD's popup sprites),
// HintTimers for the timing of hint messages. Both advance once per tick with the odometer.

#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel::engine {

struct HintEntry {
    std::int32_t ticks = 0;     // display ticks left
    std::int32_t delay = 0;     // ticks before the display starts; -1 once counting
    std::int32_t distance = 0;  // odometer (m) up to which the entry stays; 0 for none
    std::int16_t id = 0;        // sprite id
    std::uint8_t active = 0;    // 1 while it may be shown
    std::uint8_t flags = 0;     // 1: skip the next countdown step once
    bool operator==(const HintEntry&) const = default;
};

class HintQueue {
public:
    std::optional<std::uint64_t> last;  // index of the entry pushed last
    std::vector<HintEntry> entries;
    std::uint8_t shown = 0;
    std::int16_t shown_id = 0;

    // False when nothing was pushed (the same id as the entry pushed last). The distance is
    // relative to `start`; the sum wraps at 32 bits as the game's does.
    bool push(std::int16_t id, bool forced, std::int32_t ticks, std::int32_t distance,
              std::int32_t start, std::uint8_t flags);
    void tick(float odometer);
    void clear();

    bool operator==(const HintQueue&) const = default;
};

struct HintTimer {
    std::int32_t delay = 0;
    std::int32_t ticks = 0;
    std::int32_t end_odo = 0;   // odometer (m), 0 for none
    std::uint8_t visible = 0;
    std::uint8_t deferred = 0;  // 1: skip the next countdown step once
    bool operator==(const HintTimer&) const = default;
};

class HintTimers {
public:
    std::vector<HintTimer> entries;
    std::uint8_t active = 0;  // set by a push, cleared by the advance that empties the list

    // Cuts a live last entry to 5 ticks (or-ing the new deferred flag into it), then appends
    // the new one with a delay of 5. `end_odo` is the odometer the caller computed, 0 for none.
    void push(std::int32_t ticks, std::int32_t end_odo, std::uint8_t deferred);
    // Clears the last entry's `visible` when the list is active (a negative hint id).
    void hide_last();
    void advance(float odometer);

    bool operator==(const HintTimers&) const = default;
};

}  // namespace vantrel::engine
