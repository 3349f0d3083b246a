#pragma once
// Two small screens of the post-run flow: the continue prompt after a game over (a ten-second
// countdown during which the player may continue the run) and the run-end banner that closes
// every run not continued ("cleared" or "over", with a badge for the route and a voice or
// jingle chosen by the result).

#include <array>
#include <cstdint>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/screens/cell_map.hpp"

namespace vantrel::front {

using Point16 = std::array<std::int16_t, 2>;

struct ContinueStyle {
    Point16 origin{};
    Point16 mark{};    // the countdown caption
    Point16 chosen{};  // the mark shown when the player continues
    std::array<std::uint16_t, 10> digits{};
    bool operator==(const ContinueStyle&) const = default;

    static ContinueStyle from(const ScreenTables& tables);
};

enum class ContinueOutcome : std::uint8_t { NoContinue = 0, Continue = 1, Stay = 2 };

struct ContinuePrompt {
    ContinueStyle style;
    SlotMap slots;
    CellMap cells;
    std::int32_t counter = 399;
    bool chosen = false;

    explicit ContinuePrompt(const ContinueStyle& style);
    ContinueOutcome step(const MenuInput& input);
};

struct EndStyle {
    Point16 banner{};
    Point16 grade{};
    Point16 badge{};
    bool operator==(const EndStyle&) const = default;

    static EndStyle from(const ScreenTables& tables);
};

struct RunEndResult {
    std::uint64_t route = 0;
    std::int32_t route_class = 0;
    std::int32_t total = 0;  // the tally's total
    std::int32_t result_value = 0;
    bool cleared = false;
    bool operator==(const RunEndResult&) const = default;
};

// The sound id of a cleared run's banner; ids from 0x1000 start announcement sequences.
std::uint16_t run_end_sound(std::int32_t total, std::int32_t result_value, std::int32_t route_class);

// No step of its own: the flow ends it on a button, or when `counter`, decremented each tick,
// goes below 0.
struct RunEndBanner {
    SlotMap slots;
    CellMap cells;
    std::int32_t counter = 150;

    RunEndBanner(const EndStyle& style, const RunEndResult& result, SoundCodes& sounds);
};

}  // namespace vantrel::front
