#pragma once
// The records screen: the save's ranking tables one stage at a time. The stage's two titles
// slide in from the sides, then the ten rows (name, mark, score) are revealed cell by cell in
// a diagonal wave; the player moves on to the next ranked stage or leaves. The rows are the
// save's, outside input: a letter of 59 or more shows no sprite and a score above 9999 shows
// as 9999, while the rows stay as they are.

#include <cstdint>
#include <span>
#include <string>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/ranking.hpp"
#include "vantrel/front/ranking_tables.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

// The stages the screen shows (when they have a table): 1, 3, 4, 6, 7, 8 and 11 to 17.
inline constexpr std::uint32_t kRankedStageMask = 0x3F9DA;
// The wave ends at 174; the screen waits there for the player, 200 moves on.
inline constexpr std::int32_t kRevealComplete = 175;
inline constexpr std::int32_t kRevealNext = 200;

struct RecordsHint {
    std::uint8_t mode = 0;  // 0: sprite 1349; 1: sprite 1350; 2: a line of button caps and texts
    TextColourCode colour{kTextPalette, 1};
    std::string next;  // "hint_next"
    std::string back;  // "hint_back_to_menu"
};
// The hint mode of a button guide style: 0 for 0, 1 for 1 and 2, 2 for 3.
std::uint8_t records_hint_mode(std::uint8_t guide_style);

struct RecordsScreen {
    std::uint64_t stage = 0;
    std::int64_t table = -1;
    std::int32_t reveal = 0;
    std::int32_t slide = 0;
    bool interactive = false;  // waits for the player after each table
    bool leaving = false;
    std::uint8_t status = 0;  // 0 a ranked stage was found, 2 none
    bool operator==(const RecordsScreen&) const = default;

    // The first ranked stage and the still parts; with none, status 2 and nothing drawn.
    static RecordsScreen create(const RankingTables& tables, bool interactive, sprites::SpriteLayer& layer);
    // One tick; true when the screen is left. `rankings` are the save's tables, by number.
    bool step(const MenuInput& input, const RecordsHint& hint, const RankingTables& tables,
              std::span<const RankingTable> rankings, sprites::SpriteLayer& layer, SoundCodes& sounds);
};

// Whether the records screen shows the stage.
bool is_ranked_stage(const RankingTables& tables, std::uint64_t stage);

}  // namespace vantrel::front
