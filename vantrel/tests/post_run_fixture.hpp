#pragma once
// What the post-run tests share: a bank of patterned synthetic art of given sizes, palettes of
// their own, the golden-canvas check, and screen tables whose layouts give every post-run
// screen something to place.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/hex.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/formats/sha256.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/sprites/compositor.hpp"
#include "vantrel/sprites/sprite_bank.hpp"
#include "vantrel/testkit/art_bank.hpp"
#include "canvas_fixture.hpp"

namespace vantrel::front::test {

using vantrel::test::ArtSizes;
using vantrel::test::patterned_bank;
using vantrel::test::set_palette;

// The golden-canvas check; a mismatch writes the picture into post_run_canvases/ for review.
inline void expect_canvas(const std::string& name, const sprites::SpriteLayer& layer, const sprites::SpriteBank& bank,
                          const std::string& golden) {
    vantrel::test::expect_canvas(name, layer, bank, golden, "post_run_canvases");
}

// Dialog cell i: sprite 1600 + i, column i % 4, row 1, 2 + i % 3 columns, one row.
inline ScreenTables post_run_tables() {
    ScreenTables t;
    t.lead_values = {600, 601, 602, 603};
    for (std::size_t i = 0; i < kDialogCells; ++i)
        t.dialog_cells[i] = {static_cast<std::int16_t>(1600 + i), static_cast<std::uint8_t>(i % 4), 1,
                             static_cast<std::uint8_t>(2 + i % 3), 1};
    t.value_a = 640;
    t.value_b = 480;
    t.origin_x = 16;
    t.origin_y = 8;
    // The station result's panel: a column of lines from y 132.
    const std::pair<std::int16_t, std::int16_t> lines[] = {{75, 0}, {76, 1}, {63, 1}, {64, 1}, {65, 1},
                                                           {77, 2}, {78, 2}, {79, 2}, {66, 2}, {67, 2},
                                                           {83, 3}, {84, 3}, {85, 3}, {70, 3}, {71, 3},
                                                           {86, 4}, {72, 4}, {73, 4}, {74, 4}};
    std::int16_t column = 0;
    std::int16_t last_line = -1;
    for (const auto& [slot, line] : lines) {
        column = line == last_line ? static_cast<std::int16_t>(column + 40) : std::int16_t{160};
        last_line = line;
        t.placements_a.push_back({column, static_cast<std::int16_t>(132 + 48 * line), 3, 4, slot});
    }
    t.placements_a.push_back({120, 380, 3, 4, 24});
    t.placements_a.push_back({152, 380, 3, 4, 25});
    t.placements_a.push_back({184, 380, 3, 4, 26});
    t.placements_b = t.placements_a;
    for (std::int16_t k = 0; k < 5; ++k) {
        t.report_card_layout.push_back({120, static_cast<std::int16_t>(80 + 56 * k), 3, 4,
                                        static_cast<std::int16_t>(10 + 10 * k)});
        // The bar's first five segments; a sixth, half segment has no place of its own.
        for (std::int16_t i = 0; i < 5; ++i)
            t.report_card_layout.push_back({static_cast<std::int16_t>(200 + 16 * i),
                                            static_cast<std::int16_t>(80 + 56 * k), 3, 4,
                                            static_cast<std::int16_t>(11 + 10 * k + i)});
    }
    t.report_card_layout.push_back({400, 380, 3, 4, 60});
    t.report_card_layout.push_back({432, 380, 3, 4, 61});
    t.report_card_layout.push_back({464, 380, 3, 4, 62});
    t.report_card_layout.push_back({240, 16, 3, 4, 63});
    for (std::size_t i = 0; i < 10; ++i) {
        t.words_a[i] = static_cast<std::int16_t>(800 + i);
        t.words_b[i] = static_cast<std::int16_t>(700 + i);
    }
    t.single_values = {100, 50, 200, 60, 20, 30};
    t.dialogs[0] = {1700, 1, 8, 16, 40, 24, {4, 6, 8, 10, 12}};
    t.dialogs[1] = {1701, 14, 8, 20, 48, 32, {16, 18}};
    t.dialogs[2] = {1702, 200, 8, 20, 48, 32, {20, 22}};
    return t;
}

// The pause pages' boxes: 20 × 8 and 16 × 6 tiles; dialog 2's sprite is beyond the bank.
inline ArtSizes pause_art() {
    ArtSizes art = {{1700, {20, 8}}, {1701, {16, 6}}};
    for (std::int16_t i = 0; i < static_cast<std::int16_t>(kDialogCells); ++i)
        art[static_cast<std::int16_t>(1600 + i)] = {8, 2};
    return art;
}

}  // namespace vantrel::front::test
