/*
 * Runs an animated report card: five part lines, then their total, then an emptied screen. The
 * constructor places the rows and adds up the parts, and step advances one timer that decides what
 * appears. Lines come 25 ticks apart and the total from tick 150, with digits spinning until then.
 * step returns false once the display is cleared, which tells the caller that the tally is over.
 */
#include "vantrel/hud/screens/result_tally.hpp"

#include <algorithm>

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::uint32_t kPlayTick = 0x180000;     // play 24
constexpr std::uint32_t kReleaseTick = 0x180001;  // release 24
constexpr std::uint32_t kPlayLine = 0x160000;     // play 22
constexpr std::array<std::int16_t, 4> kGrades{1096, 1095, 1094, 1093};
constexpr std::int16_t kBarFull = 1097;
constexpr std::int16_t kBarHalf = 1098;
constexpr std::int32_t kSkipTo = 225;

}  // namespace

TallyStyle TallyStyle::from(const ScreenTables& tables) {
    TallyStyle s;
    s.rows = tables.report_card_layout;
    s.offset = {tables.origin_x, tables.origin_y};
    for (std::size_t i = 0; i < 10; ++i) s.digits[i] = static_cast<std::uint16_t>(tables.words_b[i]);
    return s;
}

ResultTally::ResultTally(const TallyStyle& style, const std::array<std::int32_t, 5>& parts_in)
    : rows(style.rows), offset(style.offset), digits(style.digits), parts(parts_in) {
    for (const PlacementRow& r : rows)
        if (r.slot >= 0)
            move_slot(slots, static_cast<std::size_t>(r.slot), wrapping_add(r.x, offset[0]),
                      wrapping_add(r.y, offset[1]), static_cast<std::uint8_t>(r.layer),
                      static_cast<std::uint8_t>(r.palette));
    slots.show(row_slot(kTallyHeadingRow), 1092);
    // The total adds the raw parts, while the lines in step limit them to 0 to 23 for display.
    for (std::int32_t p : parts) total = wrapping_add(total, p);
}

std::size_t ResultTally::row_slot(std::size_t row) const {
    if (row >= rows.size() || rows[row].slot < 0) return kNoSlot;
    return static_cast<std::size_t>(rows[row].slot);
}

bool ResultTally::step(const MenuInput& input, SoundCodes& sounds) {
    if (delay > 0) {
        delay -= 1;
        return true;
    }
    if (input.confirm || input.back) timer = kSkipTo;
    else if (timer == 0) sounds.push_back(kPlayTick);

    // This is a loop because a skip jumps the timer to 225, and the lines still hidden must then
    // come out in the same call.
    while (shown <= 4 && timer >= 25 * (shown + 1)) {
        sounds.push_back(kPlayLine);
        const auto line = static_cast<std::size_t>(shown);
        const std::int32_t p = std::clamp(parts[line], 0, 23);
        slots.show(row_slot(6 * line), kGrades[static_cast<std::size_t>(p / 6)]);
        // A part of 15 shows grade sprite 1094 (15 / 6 is 2), three full bars (15 / 4) and a half
        // bar, since bit 2 is set.
        const std::size_t bar = row_slot(6 * line + 1);
        const auto full = static_cast<std::size_t>(p / 4);
        for (std::size_t k = 0; k < full; ++k) slots.show(bar + k, kBarFull);
        if (p & 2) slots.show(bar + full, kBarHalf);
        shown += 1;
    }

    const std::size_t a = row_slot(kTallyTotalRow);
    const auto digit = [&](std::int32_t n) { return static_cast<std::int16_t>(digits[static_cast<std::size_t>(n)]); };
    if (shown == 5 && timer >= 150) {
        sounds.push_back(kReleaseTick);
        const std::int32_t t = std::clamp(total, 0, 999);
        // Leading places are hidden with sprite -1: a total of 87 shows nothing, 8 and 7.
        slots.show(a, total >= 100 ? digit(t / 100) : std::int16_t{-1});
        slots.show(row_slot(kTallyTotalRow + 1), total >= 10 ? digit(t / 10 % 10) : std::int16_t{-1});
        slots.show(row_slot(kTallyTotalRow + 2), digit(t % 10));
        // The ones place keeps spinning over its final digit up to tick 174.
        if (timer <= 174) slots.show(a + 2, digit(timer % 10));
    } else {
        slots.show(a + 1, digit(timer % 10));
        slots.show(a + 2, digit(timer % 10));
    }

    if (timer > 249) {
        slots = SlotMap{};
        cells.clear();
        return false;
    }
    timer += 1;
    return true;
}

}  // namespace vantrel::front
