#pragma once
// The ranking screen after a cleared stage whose score earns a place in the stage's top ten:
// a wheel of 59 letter glyphs for a four-letter name, then the updated table revealed cell by
// cell. The rows come from the save, outside input: a letter of 59 or more shows no sprite and
// a stored score above 9999 shows as 9999, while the rows' bytes stay as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/ranking_tables.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

struct RankingRow {
    RankingName name{};
    std::uint16_t score = 0;
    std::uint8_t mark = 0;  // n ≥ 1 shows mark sprite 712 + n − 1
    std::uint8_t spare = 0;
    bool operator==(const RankingRow&) const = default;
};
using RankingTable = std::array<RankingRow, 10>;  // best first

inline constexpr std::uint8_t kBlankGlyph = 11;
inline constexpr std::uint8_t kDeleteGlyph = 57;
inline constexpr std::uint8_t kEndGlyph = 58;
inline constexpr std::int32_t kEntryTicks = 930;
inline constexpr std::int32_t kNameOpen = 99999;

struct RankingResult {
    std::vector<RankingTable> tables;  // the save's ranking tables
    std::size_t stage = 0;
    std::int32_t score = 0;
    std::uint8_t mark = 0;
    std::uint8_t power_notch = 0;
    bool keep_timed_out = false;
};

enum class RankingPhase : std::uint8_t { Entry, Table };
enum class RankingOutcome : std::uint8_t { Stay, Done };

struct RankingScreen {
    RankingTables tables;
    std::array<std::int16_t, 10> digits{};
    RankingTable rows{};
    std::size_t stage = 0;
    std::size_t table = 0;
    std::size_t position = 0;
    std::size_t letters = 0;
    SlotMap slots;
    RankingPhase phase = RankingPhase::Entry;
    std::int32_t ticks = 0;
    std::int32_t wheel = 0;
    std::int32_t end_tick = kNameOpen;
    std::int32_t offset = 0;
    std::int32_t hold = 0;
    bool accepted = false;
    bool keep_timed_out = false;
    std::uint8_t last_notch = 0;

    // None when the stage has no table or the score does not reach the table.
    static std::optional<RankingScreen> create(const RankingTables& tables, const std::array<std::int16_t, 10>& digits,
                                               const RankingResult& result);

    RankingOutcome step(const MenuInput& input, SoundCodes& sounds);
    // The slot map, and in the table phase black fans over the sides outside x 80 … 560.
    void draw(sprites::SpriteLayer& layer) const;
    // Replaces an unwanted new name by the stage's default name.
    void check_name();

    // The glyph sprite of a letter; -1 for an index the table does not hold.
    std::int16_t glyph(std::uint32_t index) const;

private:
    void step_entry(const MenuInput& input, SoundCodes& sounds);
    RankingOutcome step_table(const MenuInput& input, SoundCodes& sounds);
    void close_name(SoundCodes& sounds);
};

// The port's hint lines of the entry phase; nothing in the table phase.
void draw_ranking_hints(const RankingScreen& screen, sprites::SpriteLayer& layer, std::string_view select_text,
                        std::string_view confirm_text);

}  // namespace vantrel::front
