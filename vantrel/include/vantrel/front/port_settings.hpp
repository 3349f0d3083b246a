#pragma once
// The port settings screen: the game's own settings (port_settings_items.hpp) in five groups,
// changed in place (switches flip, choices cycle, numbers step), with why a setting is locked
// and when a change applies. The value a setting has in config.toml is setting_values.hpp's.
//
// Input and drawing are two calls: PortSettings::step, then, while the screen stays,
// PortSettings::draw.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/base/error.hpp"
#include "vantrel/front/menu.hpp"
#include "vantrel/storage/settings/port_settings_items.hpp"
#include "vantrel/english/locale/ui_strings.hpp"
#include "vantrel/storage/settings/settings.hpp"
#include "vantrel/storage/settings/setting_values.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"

namespace vantrel::front {

// "group_text", "group_display", "group_3d", "group_sound", "group_saves".
std::string_view group_key(ItemGroup group);

// A line of the screen's scrolling list: a group heading, or an item by number.
struct ScreenRow {
    enum class Kind : std::uint8_t { Heading, Item };
    Kind kind = Kind::Item;
    std::uint8_t value = 0;  // the ItemGroup of a heading, the item number of an item
    bool operator==(const ScreenRow&) const = default;
};
inline constexpr std::size_t kScreenRowCount = 57;
inline constexpr std::size_t kVisibleRows = 12;

// The items in order, a heading before each item whose group differs from the previous one's.
std::span<const ScreenRow> screen_rows();

struct PortSettingsOutcome {
    enum class Kind : std::uint8_t { Stay, Changed, Back };
    Kind kind = Kind::Stay;
    std::size_t item = 0;  // Changed: the item that was changed
    static PortSettingsOutcome stay() { return {}; }
    static PortSettingsOutcome back() { return {Kind::Back, 0}; }
    static PortSettingsOutcome changed(std::size_t item) { return {Kind::Changed, item}; }
    bool operator==(const PortSettingsOutcome&) const = default;
};

struct PortSettings {
    std::size_t cursor = 0;  // item number, 0 … 51
    std::size_t scroll = 0;  // first visible line of screen_rows()
    bool lever_seen = false;
    std::uint8_t last_power = 0;
    std::uint8_t last_brake = 0;
    bool operator==(const PortSettings&) const = default;

    // The levels msaa, anisotropic and master_volume live in the settings' switch set.
    PortSettingsOutcome step(const MenuInput& input, const SettingLocks& locks, Settings& settings,
                             SoundCodes& sounds);
    void draw(const TextColours& colours, const locale::UiStrings& strings, const SettingLocks& locks,
              const Settings& settings, const MenuContext& context, const FrontTables& tables,
              sprites::SpriteLayer& layer) const;
};

// Changes the item's setting one step in direction d (−1 or +1), as the screen does; false
// (and nothing changed) for the kinds the screen cannot change (fonts, texture pack).
bool change_setting(const PortSettingsItem& item, int d, Settings& settings);

// The value column's text of an item.
std::string setting_value_text(const PortSettingsItem& item, const Settings& settings,
                               const locale::UiStrings& strings);

// The status line of an item: why it is locked, that only config.toml changes it, or when a
// change takes effect.
std::string setting_status_text(const PortSettingsItem& item, const SettingLocks& locks,
                                const locale::UiStrings& strings);

}  // namespace vantrel::front
