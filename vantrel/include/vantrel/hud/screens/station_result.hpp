#pragma once
// The station result: after a stop, a panel counts up line by line how the stop went (the
// overrun or the stop position, the emergency-brake and re-power deductions, the total) and
// then the remaining time after the deductions and the exact-stop bonus. Owned by the
// post-run flow, stepped once a tick and drawn through its two maps.
//
// The products and sums of the count wrap at 32 bits as the source game's do; where nothing
// overflows they are the plain results.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/screens/cell_map.hpp"
#include "vantrel/hud/screens/post_run_view.hpp"

namespace vantrel::front {

struct ResultBadge {
    std::uint16_t sprite = 0;
    std::int16_t x = 0, y = 0;
    bool operator==(const ResultBadge&) const = default;
};

struct ResultStyle {
    std::vector<PlacementRow> rows_a;
    std::vector<PlacementRow> rows_b;  // the layout of a capped result
    std::array<std::uint16_t, 4> factor_sprites{};
    std::array<std::uint16_t, 10> digits{};
    std::array<std::uint16_t, 10> time_digits{};
    ResultBadge badge;
    bool operator==(const ResultStyle&) const = default;

    static ResultStyle from(const ScreenTables& tables);
};

// The sounds of the result; the flow pushes the jingle when it builds the screen.
namespace result_sound {
inline constexpr std::uint16_t exact_jingle = 405;
inline constexpr std::uint16_t jingle = 45;
}  // namespace result_sound

struct StationResultScreen {
    ResultStyle style;
    StationView station;
    std::optional<std::int32_t> remaining;
    SlotMap slots;
    CellMap cells;
    std::int32_t intro = 96;
    std::int32_t timer = 0;
    std::int32_t overrun = 0;
    std::int32_t repower = 0;
    std::uint16_t jingle = result_sound::jingle;
    std::uint8_t step_index = 0;  // the reveal step reached, 0 … 5

    StationResultScreen(ResultStyle style, const StationView& station, std::uint16_t jingle);

    // True while the screen stays; false once it has ended, with its maps empty and
    // `remaining` set.
    bool step(const MenuInput& input, std::int32_t time_left, SoundCodes& sounds);

    // The decimal digits of `value` (clamped to 0 … 999) into 2 or 3 slots of the SlotMap:
    // the ones always, the tens from 10 and the hundreds from 100 on, judged by the value
    // before clamping; the other slots keep what they had.
    void put_digits(std::span<const std::size_t> slot_numbers, std::int32_t value);

private:
    void setup();
    void reveal(SoundCodes& sounds, std::int32_t time_left);
    void draw_time(std::int32_t time_left, SoundCodes& sounds);
};

// The deductions of a station: the overrun in seconds (at most 999) and the re-power seconds.
std::int32_t overrun_seconds(const StationView& station);
std::int32_t repower_seconds(const StationView& station);

}  // namespace vantrel::front
