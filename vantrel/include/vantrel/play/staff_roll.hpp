#pragma once
// The staff roll in English: every credit sprite whose catalogue entry splits its English into
// parts is measured against its own lettering (backdrop, ink and lettering height of each
// part), and the credits are laid out again as text in two columns, names and roles, in the
// sizes and colours of the art, with the kanji of a name after it when asked for. A credit
// that cannot be laid out keeps its sprites.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/lettering/entry_part.hpp"
#include "vantrel/english/locale/stage_catalogue.hpp"
#include "vantrel/play/ending.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::play {

enum class StaffKind : std::uint8_t { Name, Role, Other };

inline constexpr std::uint8_t kStaffPalette = 23;

struct StaffItem {
    StaffKind kind = StaffKind::Other;
    std::vector<std::string> lines;
    std::vector<std::string> kanji;  // one per line of a name part, or none
    lettering::PixelRect region;
    std::uint8_t ink = 0;
    std::uint8_t palette = kStaffPalette;
    float height = 0.0f;  // measured lettering height, pixels
    bool operator==(const StaffItem&) const = default;
};

// The width, top and bottom (from the baseline) of a text in the roll's font at a size.
using StaffMeasure = std::function<sprites::TextExtent(std::string_view text, float size)>;

struct StaffSprite {
    std::uint16_t width = 0, height = 0;
    std::vector<StaffItem> items;  // empty: the sprite stays art
};

struct StaffRollText {
    std::map<std::uint16_t, StaffSprite> sprites;  // by art id
    float name_size = 0.0f, role_size = 0.0f;
    std::optional<std::string> kanji_template;
    lettering::FontChoice font = lettering::FontChoice::Body;

    // None without name or role parts among the analysed sprites.
    static std::optional<StaffRollText> build(const sprites::SpriteBank& bank,
                                              const std::map<std::uint16_t, std::vector<lettering::EntryPart>>& parts,
                                              const std::vector<StaffGroup>& full, const std::vector<StaffGroup>& plain,
                                              lettering::FontChoice font, std::optional<std::string> kanji_template);
};

// The piece of a credit sprite that stays art (logos, Latin lettering).
struct ArtPiece {
    std::uint16_t art = 0;
    lettering::PixelRect rect;
    std::uint8_t type = 0;  // 0 in place, 1 beside an item, 2 after an item, 3 end of column two
    std::uint8_t item = 0;
};
extern const std::array<ArtPiece, 7> kArtPieces;

struct TextRun {
    std::string text;
    float x = 0, y = 0, w = 0, h = 0;
    float size = 0;
    std::uint8_t ink = 0;
    std::uint8_t palette = kStaffPalette;
    bool display = false;  // the display font
    bool operator==(const TextRun&) const = default;
};
struct SpriteRun {
    std::uint16_t art = 0;
    float x = 0, y = 0;
    lettering::PixelRect source;  // in the art's pixels
    bool operator==(const SpriteRun&) const = default;
};
using StaffRun = std::variant<TextRun, SpriteRun>;
using LaidOutCredit = std::vector<StaffRun>;

struct CreditKey {
    bool full = false;
    std::uint64_t row = 0;  // the credit's first row in its list
    auto operator<=>(const CreditKey&) const = default;
};

struct StaffCredit {
    CreditKey key;
    std::vector<StaffItemPlacement> sprites;
    float upper = 0, lower = 0;  // the two vertical bounds
};

inline constexpr float kStaffUpperBound = 112.8f;
inline constexpr float kFullLowerBound = 345.6f;
inline constexpr float kPlainLowerBound = 321.6f;

// The credits of both lists with their bounds; empty groups are left out.
std::vector<StaffCredit> staff_credits(const std::vector<StaffGroup>& full, const std::vector<StaffGroup>& plain);

struct StaffRoll {
    // Whether every credit whose sprites all have items lays out, at the measured name size or
    // one lowered in steps of 0.5 down to 1.5 × the role size; the size that fits is kept, the
    // measured one restored when none does.
    static bool fits(StaffRollText& text, const StaffMeasure& measure, const std::vector<StaffCredit>& credits);
    static std::optional<LaidOutCredit> layout(const StaffRollText& text, const StaffMeasure& measure,
                                               const std::vector<StaffItemPlacement>& sprites, float upper,
                                               float lower);
};

// Every credit that lays out, by key.
std::map<CreditKey, LaidOutCredit> collect_staff_roll(const StaffRollText& text, const StaffMeasure& measure,
                                                      const std::vector<StaffCredit>& credits);

// The template with every "{kanji}" replaced by the name's kanji.
std::string format_staff_kanji(std::string_view templ, std::string_view kanji);

// `text` split at the space whose wider half is narrowest (the leftmost of equals); none for
// a text without spaces.
std::optional<std::pair<std::string, std::string>> split_text_widths(std::string_view text, float size,
                                                                     const StaffMeasure& measure);

// The bank's measure in the given font; none when the bank has no text renderer.
std::optional<StaffMeasure> bank_measure(const sprites::SpriteBank& bank, lettering::FontChoice font);

// The roll of an ending start: the analysis, the fit and the collection. When the roll does
// not fit, prints "[ending] staff roll does not fit as text; the sprites stay" on standard
// output and gives an empty map, as it does without an English roll.
std::map<CreditKey, LaidOutCredit> lay_out_staff_roll(
    const sprites::SpriteBank& bank, const StaffMeasure& measure,
    const std::map<std::uint16_t, std::vector<lettering::EntryPart>>& parts, const EndingTables& tables,
    lettering::FontChoice font, std::optional<std::string> kanji_template);
// The same with the run's caption templates (their sprite parts, caption font and, with the
// `staff_kanji` switch on, their kanji template), measured by the bank; empty when the bank
// cannot measure text.
std::map<CreditKey, LaidOutCredit> lay_out_staff_roll(const sprites::SpriteBank& bank, const EndingTables& tables,
                                                      const locale::CaptionTemplates& templates, bool staff_kanji);

}  // namespace vantrel::play
