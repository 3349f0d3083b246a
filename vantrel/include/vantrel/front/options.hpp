#pragma once
// The game-settings branch of the front end: the Options list (the source game's six option
// rows and the port's "Port settings" row), the value page of options 1 to 5, the controls
// page of option 0, and the port's explanation panels for the gamepad and the control modes.
// The option values live in the save image at the source game's offsets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vantrel/front/front_tables.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/storage/save/save.hpp"

namespace vantrel::front {

inline constexpr std::size_t kOptionCount = 7;      // rows 0 … 6
inline constexpr std::size_t kPortSettingsRow = 6;
inline constexpr std::int32_t kControlModes = 7;    // 0 … 6
inline constexpr std::uint16_t kMenuMusicSound = 414;

// Save bytes of the options; option 1 is bits 6 and 7 of byte 7.
namespace option_byte {
inline constexpr std::size_t control_mode = 818;
inline constexpr std::size_t option1 = 7;
inline constexpr std::size_t option2 = 819;
inline constexpr std::size_t option3 = 822;
inline constexpr std::size_t option4 = 820;
inline constexpr std::size_t option5 = 821;
}  // namespace option_byte

// The value an option shows and opens at: option 2 reads 0 and option 3 reads 1 when the
// context makes them unavailable; any other option than 0 … 5 reads 0.
std::int32_t option_value(const SaveImage& save, const MenuContext& context, std::size_t option);

// What the App does after a value was applied, besides writing the save.
enum class OptionEffect : std::uint8_t {
    None,
    RebuildInput,   // option 0 changed the control mode
    StopSounds,     // option 3 changed to 1
    PlayMenuMusic,  // option 3 changed to 0: sound kMenuMusicSound again
};

// Writes the value into the save image. Option 1 keeps only the value's two low bits, so that
// the other bits of byte 7 keep theirs whatever the option list holds.
OptionEffect apply_option_value(SaveImage& save, std::size_t option, std::int32_t value);
// apply_option_value on the save's image, then the save written when on change ("an options
// change"), also when the value was the one it had.
OptionEffect choose_option_value(Save& save, std::size_t option, std::int32_t value);

// The slots of the lists and value cells, hidden whenever one of these screens returns
// anything but "stay".
void hide_option_slots(sprites::SpriteLayer& layer);

struct OptionsOutcome {
    enum class Kind : std::uint8_t { Stay, Select, Back };
    Kind kind = Kind::Stay;
    std::int32_t option = 0;  // Select
    static OptionsOutcome stay() { return {}; }
    static OptionsOutcome back() { return {Kind::Back, 0}; }
    static OptionsOutcome select(std::int32_t option) { return {Kind::Select, option}; }
    bool operator==(const OptionsOutcome&) const = default;
};

// The value and controls pages' outcome: a value or mode confirmed, or back.
struct PageOutcome {
    enum class Kind : std::uint8_t { Stay, Chosen, Cancel };
    Kind kind = Kind::Stay;
    std::int32_t value = 0;  // Chosen
    static PageOutcome stay() { return {}; }
    static PageOutcome cancel() { return {Kind::Cancel, 0}; }
    static PageOutcome chosen(std::int32_t value) { return {Kind::Chosen, value}; }
    bool operator==(const PageOutcome&) const = default;
};

struct Options {
    std::int32_t cursor = 0;  // row 0 … 6
    bool operator==(const Options&) const = default;

    OptionsOutcome step(const MenuInput& input, const MenuContext& context, const SaveImage& save,
                        const FrontTables& tables, sprites::SpriteLayer& layer, SoundCodes& sounds);
};

// Whether row 6 is drawn from the cell lists (both hold the port's 39th cell); otherwise the
// App draws it with draw_options_port_item.
bool port_row_has_cells(const FrontTables& tables);

// Row 6 as text, when the cell lists lack the port's cell.
void draw_options_port_item(sprites::SpriteLayer& layer, const FrontTables& tables,
                            const TextColours& colours, const locale::UiStrings& strings,
                            bool selected);

struct OptionsValue {
    std::size_t option = 1;  // 1 … 5
    std::int32_t cursor = 0;  // the value
    bool operator==(const OptionsValue&) const = default;

    PageOutcome step(const MenuInput& input, const MenuContext& context, const FrontTables& tables,
                     sprites::SpriteLayer& layer, SoundCodes& sounds);
};

struct OptionsControl {
    std::int32_t mode = 0;  // the cursor, 0 … 6
    std::uint8_t last_notch = 0;  // the power notch seen last tick
    bool operator==(const OptionsControl&) const = default;

    PageOutcome step(const MenuInput& input, const MenuContext& context, const FrontTables& tables,
                     sprites::SpriteLayer& layer, SoundCodes& sounds);
};

// The port's panels of the controls page.
void draw_pad_page(sprites::SpriteLayer& layer, const FrontTables& tables, const TextColours& colours,
                   const locale::UiStrings& strings);
void draw_mode_panel(sprites::SpriteLayer& layer, const FrontTables& tables,
                     const TextColours& colours, const locale::UiStrings& strings, std::int32_t mode);
// What the App draws after the controls page stayed: the pad page with the pad guide and a
// keyboard mode, else the mode panel on Dreamcast data, else nothing.
void draw_controls_panel(sprites::SpriteLayer& layer, const FrontTables& tables,
                         const TextColours& colours, const locale::UiStrings& strings,
                         const MenuContext& context, std::int32_t mode);

// The 32 keys of the controls vocabulary: a key cap of the mode panels that is one of them is
// looked up, any other is drawn as it stands.
extern const std::array<std::string_view, 32> CONTROLS_VOCABULARY;

}  // namespace vantrel::front
