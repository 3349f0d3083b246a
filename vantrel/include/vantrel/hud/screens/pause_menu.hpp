#pragma once
// The pause menu of a stage: three choices (resume, quit, retry) on the first page and a yes/no
// confirmation page for each of quit and retry, drawn from the dialog records of the screen
// tables. Held by the post-run flow while it is open.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/front/menu.hpp"
#include "vantrel/front/screen_tables.hpp"
#include "vantrel/hud/screens/cell_map.hpp"
#include "vantrel/sprites/sprite_bank.hpp"

namespace vantrel::front {

// The choices as the run names them in its log ("pause: " and the name).
enum class PauseChoice : std::uint8_t { Resume = 0, Quit = 1, Retry = 2 };
inline constexpr std::uint8_t kPauseStays = 255;

struct PausePage {
    Dialog dialog;
    std::array<std::int16_t, 2> box{};  // width and height of the dialog's sprite
    bool operator==(const PausePage&) const = default;
};

// The interface texts of the hint line, present when interface texts are drawn as text.
struct PauseHintTexts {
    std::string select;
    std::string confirm;
    std::string resume;
    bool operator==(const PauseHintTexts&) const = default;
};

struct PauseMenuData {
    std::array<PausePage, 3> pages;
    std::vector<SpriteCell> cells;  // the dialog glyph cells
    std::array<std::int16_t, 2> screen{};  // width and height in design pixels
    bool operator==(const PauseMenuData&) const = default;

    // Page 0 is the first dialog with its first three items, its items moved down by half the
    // spacing of those left out; pages 1 and 2 the next two dialogs as they are.
    static PauseMenuData from(const ScreenTables& tables, const sprites::SpriteBank& bank);
};

// The art's size in pixels; (0, 0) for a negative sprite or one beyond the bank.
std::array<std::int16_t, 2> art_box(const sprites::SpriteBank& bank, std::int32_t sprite);

enum class PausePhase : std::uint8_t { Build = 0, Asking = 1, Closing = 2 };

struct PauseMenu {
    std::array<PausePage, 3> pages;
    std::vector<SpriteCell> cells;
    std::array<std::int16_t, 2> screen{};
    SlotMap slots;
    CellMap cells_map;
    PausePhase phase = PausePhase::Build;
    std::uint8_t result = 0;
    std::int32_t close_ticks = 0;
    std::int32_t cursor = 0;
    std::uint8_t page = 0;

    explicit PauseMenu(const PauseMenuData& data);

    // kPauseStays while the menu stays, else the PauseChoice.
    std::uint8_t step(const MenuInput& input, SoundCodes& sounds);
    // The hint line (a legend widget on layer 0), except while closing.
    void draw_hints(const PauseHintTexts& texts, sprites::SpriteLayer& layer) const;

private:
    void draw_frame();
    void draw_items();
    void close(std::uint8_t choice);
    void go_to(std::uint8_t page, std::int32_t cursor);
    std::int16_t origin_x() const;
    std::int16_t origin_y() const;
};

}  // namespace vantrel::front
