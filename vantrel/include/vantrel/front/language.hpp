#pragma once
// Two small screens: the first-start language prompt (English or Japanese) and the yes/no
// dialog step, which runs the exit confirmation of the front end and the dialogs of a stage:
// a box from the screen tables, a title cell of the dialog sheet (or a text where the data has
// none), the choices, and the answer after a short closing delay.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/table_records.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/sprites/sprite_layer.hpp"

namespace vantrel::front {

namespace dialog_sound {
inline constexpr std::uint32_t answer = 0x260000;
}

struct LanguageState {
    std::int32_t selected = 0;  // 0 English, 1 Japanese
    std::int32_t cursor = 0;
    std::int32_t scroll = 0;
    std::int32_t timer = 0;
    bool operator==(const LanguageState&) const = default;
};

struct LanguageLayout {
    std::int16_t width = 0, height = 0;  // a row's cell
    std::int16_t x = 0;
    TextColourCode colour_a{};  // the heading and the selected row
    TextColourCode colour_b{};  // the other row
};

struct Language {
    static constexpr std::uint8_t stay = 2;
    // 2 to stay, 0 English, 1 Japanese.
    static std::uint8_t step(LanguageState& state, const MenuInput& input, bool lever, SoundCodes& sounds);
    // `logo` is the system's embedded logo picture.
    static void draw(const LanguageState& state, const LanguageLayout& layout,
                     const std::shared_ptr<const sprites::Picture>& logo, sprites::SpriteLayer& layer);
};

struct ExitDialog {
    std::vector<std::uint8_t> items;  // dialog-sheet entries; the selected look of k is k + 1
    std::int16_t box = 0;
    std::uint8_t title = 0x80;  // 128 or more: no title cell
    std::uint8_t title_y = 0;
    std::uint8_t cursor_x = 0;
    std::uint8_t items_y = 0;
    std::uint8_t spacing = 0;
    std::optional<std::string> title_text;
    std::array<std::uint16_t, 2> box_size{};
    std::uint8_t phase = 0;  // 0 opening, 1 asking, 2 closing
    bool answer = false;     // true for the first choice
    std::int32_t close_timer = 0;
    std::int32_t selected = 0;
    std::int32_t close_delay = 0;
    bool operator==(const ExitDialog&) const = default;

    static constexpr std::uint8_t stay = 2;

    // The dialog of a screen-table record, its box `width` × `height`.
    static ExitDialog make(const Dialog& record, std::uint16_t width, std::uint16_t height, std::int32_t close_delay);
    // 2 to stay, 1 yes, 0 no.
    static std::uint8_t step(ExitDialog& state, const MenuInput& input, std::span<const SpriteCell> sheet,
                             sprites::SpriteLayer& layer, SoundCodes& sounds);
    static ExitDialog with_title(ExitDialog state, std::string text);
};

// The front end's exit confirmation; on Dreamcast data, whose dialog has no title cell, titled
// with the interface string "exit_title".
ExitDialog front_exit_dialog(const Dialog& record, bool dreamcast, const locale::UiStrings& strings, std::uint16_t width,
                             std::uint16_t height, std::int32_t close_delay);

// The title text, when there is one and no title cell.
void draw_dialog_title(const ExitDialog& state, sprites::SpriteLayer& layer);

}  // namespace vantrel::front
