#pragma once
// The cells the port shows that the source game's sheets do not hold (a second intro-movie
// label numbered 5, the Dreamcast title's quit and calibration items, a seventh Options label
// and wider vibration values), composed as new tile rows under the existing sheets of the
// sprite bank and copied from cells already there. Every item thus stays an ordinary sprite
// cell for the menus and the English overlays. A step whose sheets are not as expected changes
// nothing.

#include <cstdint>
#include <optional>
#include <span>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::front {

// add_movie_label_five, then add_port_title_cells (stored in the tables), then add_port_rows.
void add_port_cells(sprites::SpriteBank& bank, FrontTables& tables);

// PC data: the movie cell under label 4 copied below the sheet with label 4's number box.
bool add_movie_label_five(sprites::SpriteBank& bank, const FrontTables& tables);
// Dreamcast data: labels 3, 4 and 4 again appended under the title sheet.
std::optional<PortTitleCells> add_port_title_cells(sprites::SpriteBank& bank, const FrontTables& tables);
// Both 27 × 38 option sheets grow to 48 rows; cells 10-13 move there and cell 38 is added.
bool add_port_rows(sprites::SpriteBank& bank, FrontTables& tables);

struct AppendedRows {
    bool ok = false;
    std::uint8_t first_row = 0;  // the sheet's height before
    bool operator==(const AppendedRows&) const = default;
};
// Cuts an 8-bit picture the sheet's width × 16 pixels wide into tiles, adds them to the bank
// and appends them to the sheet as new rows. Refused, the sheet unchanged, for a sprite not in
// the bank, a sheet of width 0 or of height 128 or more, 256 or more new rows, a height past
// 255, or a tile the bank cannot take (tiles added before it stay).
AppendedRows append_sheet_rows(sprites::SpriteBank& bank, std::int16_t sprite, std::span<const std::uint8_t> pixels);

}  // namespace vantrel::front
