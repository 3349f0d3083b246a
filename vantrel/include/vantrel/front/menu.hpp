#pragma once
// The front/ folder (docs/architecture.md): the front-end screens, their tables and the weather
// overlay. It may include platform/ to window/.
//
// What every front-end screen shares: the menu input and screen context the App hands to a
// step, the interface sound codes, the slot map of screens that build their picture over
// several ticks, the menu frame, backdrop and guide labels, the list cursor, the rich-text
// runs with their button glyphs and the text colour codes.
//
// A screen's step takes (its state, the MenuInput, the MenuContext, its tables, the sprite
// layer, the tick's sound codes) and returns its own outcome: "stay" or one of its choices.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/table_records.hpp"
#include "vantrel/sprites/legend_item.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

struct MenuInput {
    std::uint8_t confirm = 0;
    std::uint8_t back = 0;
    std::uint8_t button23 = 0;
    std::uint8_t up = 0;
    std::uint8_t down = 0;
    std::uint8_t left = 0;
    std::uint8_t right = 0;
    std::uint8_t button8 = 0;
    std::uint8_t button14 = 0;
    std::uint8_t button20 = 0;
    std::uint8_t left_held = 0;
    std::uint8_t right_held = 0;
    std::uint8_t lever_select = 0;
    std::uint8_t power_notch = 0;
    std::uint8_t lever_active = 0;
    std::uint8_t brake_notch = 0;
    bool operator==(const MenuInput&) const = default;
};

// From the tick's pressed and held words (the direction pulses carry the auto-repeat) and the
// lever state; `lever_select` fills both lever flags.
MenuInput menu_input(std::uint32_t pressed, std::uint32_t held, bool lever_select, std::uint8_t power_notch,
                     std::uint8_t brake_notch);

struct MenuContext {
    std::uint8_t lever = 0;
    std::uint8_t pad_modes = 0;
    std::uint8_t option2_available = 0;
    std::uint8_t option3_available = 0;
    std::uint8_t movie_in_menu = 0;
    std::uint8_t all_cleared = 0;
    std::uint8_t guide_style = 0;  // 0 … 3; 3: a gamepad of the standard layout
    std::uint8_t control_mode = 0;
    bool operator==(const MenuContext&) const = default;
};

// Interface sound codes: kind in bits 0-7 (0 play, 1 release, 2 play in a separate flush),
// the sound id in bits 16-31.
namespace sound_code {
inline constexpr std::uint32_t chosen = 0x170000;
inline constexpr std::uint32_t back = 0x130000;
inline constexpr std::uint32_t cursor = 0x160000;
inline constexpr std::uint32_t wheel = 0x150000;
inline constexpr std::uint32_t deleted = 0x250000;
inline constexpr std::uint32_t name_complete = 0x1D0000;
inline constexpr std::uint32_t ranking_music = 0x19D0000;
inline constexpr std::uint32_t ranking_music_release = 0x19D0001;
}  // namespace sound_code
using SoundCodes = std::vector<std::uint32_t>;

// x = y = 2048, no sprite, rectangle 0, palette 0, layer 3.
inline constexpr sprites::Slot kHiddenSlot{};

// Slots 0 … 206 of the screens that build their picture over several ticks, by number; a
// number touched for the first time starts as the hidden slot.
class SlotMap {
public:
    sprites::Slot& touch(std::size_t slot) { return slots_.try_emplace(slot, kHiddenSlot).first->second; }
    // Sprite and a zero rectangle, position, palette and layer.
    void place(std::size_t slot, std::int16_t sprite, std::int16_t x, std::int16_t y, std::uint8_t palette,
               std::uint8_t layer);
    // Sprite and a zero rectangle; position, palette and layer stay.
    void show(std::size_t slot, std::int16_t sprite);
    // Writes every entry into the layer's slot of its number.
    void apply(sprites::SpriteLayer& layer) const;
    const std::map<std::size_t, sprites::Slot>& slots() const { return slots_; }
    bool operator==(const SlotMap&) const = default;

private:
    std::map<std::size_t, sprites::Slot> slots_;
};

// Rows with a non-negative slot set that slot's position and the low bytes of layer and
// palette; sprite and rectangle stay.
void apply_placements(SlotMap& map, std::span<const PlacementRow> rows);

// Every slot without keep becomes the hidden slot; then the fans and widgets are emptied.
void hide_all_slots(sprites::SpriteLayer& layer);

// The frame of the title, Options, controls, value and port-settings screens: title bar
// (none above index 10), subtitle, button guide and backdrop.
void draw_menu_frame(sprites::SpriteLayer& layer, const FrontTables& tables, const MenuContext& context,
                     std::size_t title);
// One sprite on PC data, twelve tiles on Dreamcast data.
void draw_menu_backdrop(sprites::SpriteLayer& layer, const FrontTables& tables, std::uint8_t layer_index);

struct GuideLabel {
    std::size_t slot = 0;
    SpriteCell cell;
    std::uint32_t glyph = 0;
};
// Hides each slot and draws its glyph as a rich-text cap over the slot's box instead.
void draw_guide_labels(sprites::SpriteLayer& layer, const FrontTables& tables, std::uint8_t layer_index,
                       std::span<const GuideLabel> labels);

// The list cursor: never wraps; with the levers one row a tick towards the power notch.
// A move pushes the cursor sound.
bool move_cursor(std::int32_t& cursor, const MenuInput& input, std::int32_t last, SoundCodes& sounds);

// --- rich text -------------------------------------------------------------------------------

struct TextRun {
    struct Plain {
        std::string text;
        bool operator==(const Plain&) const = default;
    };
    struct Gap {
        float width = 0.0f;
        bool operator==(const Gap&) const = default;
    };
    struct Button {
        std::uint32_t code = 0;
        std::string label;
        sprites::Rgb fill;
        sprites::Rgb ink;
        bool operator==(const Button& o) const {
            return code == o.code && label == o.label && fill.r == o.fill.r && fill.g == o.fill.g &&
                   fill.b == o.fill.b && ink.r == o.ink.r && ink.g == o.ink.g && ink.b == o.ink.b;
        }
    };
    std::variant<Plain, Gap, Button> value;
    bool operator==(const TextRun&) const = default;
};

namespace cap_shape {
inline constexpr std::uint8_t round = 2;
inline constexpr std::uint8_t bar = 3;
inline constexpr std::uint8_t stick = 5;
}  // namespace cap_shape

struct ButtonGlyph {
    std::uint32_t code = 0;  // the whole word for the pad (its bytes flag up, down, left, right)
    std::string_view label;
    std::uint8_t shape = 0;  // cap_shape, or the code itself for the pad and code 12
    sprites::Rgb fill;
    sprites::Rgb ink;
};
inline constexpr std::uint32_t kPadUpDown = 0x00000101;
inline constexpr std::uint32_t kPadLeftRight = 0x01010000;
inline constexpr std::uint32_t kGlyphA = 2;
inline constexpr std::uint32_t kGlyphB = 3;

// The glyph of a code; an unknown code is drawn as code 2.
ButtonGlyph button_glyph(std::uint32_t code);

std::vector<TextRun>& push_button_run(std::vector<TextRun>& runs, std::uint32_t code);
std::vector<TextRun>& push_plain_run(std::vector<TextRun>& runs, std::string text);
std::vector<TextRun>& push_gap_run(std::vector<TextRun>& runs, float width);

// The runs as the legend widget's items.
std::vector<sprites::LegendItem> legend_items(std::span<const TextRun> runs);
// A rich-text widget of the runs at a font size in a box.
void push_rich_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::span<const TextRun> runs, float size);

// --- text colours ----------------------------------------------------------------------------

// The entry of the palette nearest to the colour by squared distance over 1 … 255 (a tie keeps
// the lower index), as the compositor shows it; 1 when the palette is not loaded.
std::uint8_t nearest_palette_index(const sprites::Palette& palette, sprites::Rgb colour);

// Writes a slot as the screens do: sprite, rectangle, position, palette and layer; keep stays.
void set_slot(sprites::SpriteLayer& layer, std::size_t n, std::int16_t sprite, std::array<std::uint8_t, 4> rect,
              std::int16_t x, std::int16_t y, std::uint8_t palette, std::uint8_t layer_index);
// The same for a table's sprite cell (on layer 3 unless told).
void set_cell(sprites::SpriteLayer& layer, std::size_t n, const SpriteCell& c, std::int16_t x, std::int16_t y,
              std::uint8_t palette, std::uint8_t layer_index = 3);

using TextColourCode = std::array<std::uint8_t, 2>;  // palette 24, entry
inline constexpr std::uint8_t kTextPalette = 24;
// White, grey, gold, blue and black from the layer's palette 24.
std::array<TextColourCode, 5> text_colour_codes(const sprites::SpriteLayer& layer);

// The App's five codes, in the order of text_colour_codes.
using TextColours = std::array<TextColourCode, 5>;
namespace text_colour {
inline constexpr std::size_t white = 0;
inline constexpr std::size_t grey = 1;
inline constexpr std::size_t gold = 2;
inline constexpr std::size_t blue = 3;
inline constexpr std::size_t black = 4;
}  // namespace text_colour

// --- the port's own texts and boxes on the menu screens ---------------------------------------

// A left-aligned text widget at a font size in a colour code, outlined in a second one when given.
void push_menu_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::string_view text, float size, TextColourCode colour,
                    std::optional<TextColourCode> outline = std::nullopt);
// A box filled with a colour code.
void push_menu_box(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                   TextColourCode colour);
// A rich-text widget whose words take a colour code.
void push_rich_text(sprites::SpriteLayer& layer, std::uint8_t layer_index, std::array<float, 4> box,
                    std::span<const TextRun> runs, float size, TextColourCode colour);

}  // namespace vantrel::front
