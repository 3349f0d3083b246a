/*
 * Counts down a prompt for going on with a run, and builds the banner that ends one.
 * ContinuePrompt places its first sprite when constructed; its steps then show the current digit,
 * take a confirm, and linger below zero before giving an outcome. RunEndBanner does its work in
 * the constructor, placing sprites and, for a cleared run, queuing a sound, and leaves its counter
 * for the owner to run down. Both take their positions from style types filled from the screen
 * tables.
 */
#include "vantrel/hud/screens/continue_prompt.hpp"

#include "vantrel/base/numeric.hpp"

namespace vantrel::front {

namespace {

constexpr std::uint8_t kContinuePromptPalette = 4;
constexpr std::uint8_t kContinuePromptLayer = 3;
constexpr std::array<std::size_t, 3> kCountCells{24, 25, 26};

Point16 shifted(Point16 p, std::int16_t dx, std::int16_t dy) {
    return {wrapping_add(p[0], dx), wrapping_add(p[1], dy)};
}

void put(SlotMap& map, std::size_t slot, std::int16_t sprite, Point16 at, std::uint8_t palette = kContinuePromptPalette) {
    put_slot(map, slot, sprite, at[0], at[1], palette, kContinuePromptLayer);
}

}  // namespace

ContinueStyle ContinueStyle::from(const ScreenTables& tables) {
    ContinueStyle s;
    s.origin = {tables.origin_x, tables.origin_y};
    s.mark = {tables.single_values[0], tables.single_values[1]};
    s.chosen = {tables.single_values[2], tables.single_values[3]};
    for (std::size_t i = 0; i < 10; ++i) s.digits[i] = static_cast<std::uint16_t>(tables.words_a[i]);
    return s;
}

ContinuePrompt::ContinuePrompt(const ContinueStyle& style_in) : style(style_in) {
    put(slots, 55, 586, shifted(style.origin, 240, 200));
}

ContinueOutcome ContinuePrompt::step(const MenuInput& input) {
    const std::int32_t c = counter;
    if (c >= 0) {
        const std::int32_t r = c % 40;
        // Forty counts make one digit, so counter must stay below 400. From 119 down, two steps
        // show 1036 and two show 1035, then 115 to 80 show digit 2.
        const std::int16_t shown = r < 36 ? static_cast<std::int16_t>(style.digits[static_cast<std::size_t>(c / 40)])
                                   : r <= 37 ? std::int16_t{1035}
                                             : std::int16_t{1036};
        for (std::size_t cell : kCountCells) cells.set(cell, shown, kContinuePromptPalette);
        put(slots, 56, 1016, style.mark);
        if (input.confirm) {
            chosen = true;
            // Zero leads into the expiry branch below within this same step, where chosen selects
            // sprite 1169.
            counter = 0;
            put(slots, 55, 589, style.chosen);
        }
        // The countdown jumps back to the start of its current second.
        if (input.button8) counter -= r;
        // button8 during the last digit also lands here at once, since a count under 40 drops to
        // 0.
        if (counter <= 0) {
            for (std::size_t cell : kCountCells) cells.set(cell, static_cast<std::int16_t>(style.digits[0]), kContinuePromptPalette);
            put(slots, 56, chosen ? 1169 : 1170, shifted(style.mark, 192, 0));
        }
    }
    counter -= 1;
    // Keeps the final pictures up for a while: a step that ends the count at zero leaves -1, and
    // the thirtieth step after it clears everything and answers.
    if (counter > -31) return ContinueOutcome::Stay;
    slots = SlotMap{};
    cells.clear();
    return chosen ? ContinueOutcome::Continue : ContinueOutcome::NoContinue;
}

EndStyle EndStyle::from(const ScreenTables& tables) {
    EndStyle s;
    s.banner = {tables.origin_x, tables.origin_y};
    s.grade = {tables.single_values[0], tables.single_values[1]};
    s.badge = {tables.single_values[4], tables.single_values[5]};
    return s;
}

std::uint16_t run_end_sound(std::int32_t total, std::int32_t result_value, std::int32_t route_class) {
    if (total == 100) return 403;
    const std::size_t column = route_class < 2 ? 0 : route_class < 4 ? 1 : 2;
    // Rows: a total of 70 or more (other than 100), then below 70; each with a result value
    // and without.
    constexpr std::array<std::array<std::uint16_t, 3>, 2> high{{{247, 248, 253}, {0x1000, 0x1001, 0x1003}}};
    constexpr std::array<std::array<std::uint16_t, 3>, 2> low{{{254, 254, 249}, {0x1004, 0x1004, 0x1002}}};
    const auto& rows = total >= 70 ? high : low;
    // For example, a total of 85 with no result value in class 3 reads high[1][1], which is
    // 0x1001.
    return rows[result_value != 0 ? 0 : 1][column];
}

RunEndBanner::RunEndBanner(const EndStyle& style, const RunEndResult& result, SoundCodes& sounds) {
    const Point16 banner = shifted(style.banner, 240, 204);
    if (result.cleared) {
        const std::uint64_t route = result.route;
        const bool plain_badge = route == 5 || route == 6 || route == 7 || route == 11 || route < 2 || route > 18;
        put(slots, 97, plain_badge ? 1024 : 1020, style.badge, plain_badge ? 4 : 18);
        put(slots, 96, 593, banner);
        sounds.push_back(std::uint32_t{run_end_sound(result.total, result.result_value, result.route_class)} << 16 | 2u);
        // Below 90 no grade is placed and slot 94 stays empty.
        if (result.total == 100) put(slots, 94, 1021, style.grade);
        else if (result.total >= 90) put(slots, 94, 1019, style.grade);
    } else {
        put(slots, 96, 592, banner);
    }
    // PostRun::step subtracts one per step and closes below zero, so the banner lasts 151 steps
    // unless a button ends it.
    counter = 150;
}

}  // namespace vantrel::front
