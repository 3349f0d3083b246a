#pragma once
// The result tally at the end of a stage: the five parts of the run's rating appear one after
// another as a grade sprite and a bar while a three-digit counter rolls, then the total
// settles. Owned by the post-run flow, stepped once a tick and drawn through its slot map.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/screens/cell_map.hpp"

namespace vantrel::front {

struct TallyStyle {
    std::vector<PlacementRow> rows;  // the report card
    std::array<std::int16_t, 2> offset{};  // added to every row
    std::array<std::uint16_t, 10> digits{};
    bool operator==(const TallyStyle&) const = default;

    static TallyStyle from(const ScreenTables& tables);
};

// Row 6k is line k's grade slot, row 6k + 1 the first slot of its bar; rows 30 to 32 the
// total's hundreds, tens and ones; row 33 the heading.
inline constexpr std::size_t kTallyTotalRow = 30;
inline constexpr std::size_t kTallyHeadingRow = 33;
// The slot a missing row or a row with a negative slot stands for: out of range, so skipped.
inline constexpr std::size_t kNoSlot = 207;

struct ResultTally {
    std::vector<PlacementRow> rows;
    std::array<std::int16_t, 2> offset{};
    std::array<std::uint16_t, 10> digits{};
    std::int32_t shown = 0;
    SlotMap slots;
    CellMap cells;  // stays empty
    std::array<std::int32_t, 5> parts{};
    std::int32_t total = 0;  // the sum of the parts, wrapping at 32 bits, not clamped
    std::int32_t delay = 30;
    std::int32_t timer = 0;

    ResultTally(const TallyStyle& style, const std::array<std::int32_t, 5>& parts);

    // True while the tally stays; false once it has ended, with its maps empty.
    bool step(const MenuInput& input, SoundCodes& sounds);

    std::size_t row_slot(std::size_t row) const;
};

}  // namespace vantrel::front
