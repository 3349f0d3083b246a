#pragma once
// The items of the port settings screen: the game's own settings in the screen's order, each
// with how its value is shown and changed, and the value a setting has in config.toml (which
// an issue mark also lists).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vantrel/settings/settings.hpp"

namespace vantrel {

enum class ItemKind : std::uint8_t {
    Switch = 0,
    Language = 1,
    HudLayout = 2,
    UiScaling = 3,
    UiScale = 4,
    Font = 5,
    DisplayFont = 6,
    TexturePack = 7,
    Level = 8,  // msaa, anisotropic
    DrawDistance = 9,
    AudioResampler = 10,
    MovieScaling = 11,
    MasterVolume = 12,
};

// The group heading an item stands under, and when a change takes effect.
enum class ItemGroup : std::uint8_t { Text = 0, Display = 1, World = 2, Sound = 3, Saves = 4 };
enum class Applies : std::uint8_t { Now = 0, NextStage = 1, AfterRestart = 2 };

struct PortSettingsItem {
    std::string_view key;
    ItemKind kind;
    ItemGroup group;
    Applies applies;
};

extern const std::array<PortSettingsItem, 52> PORT_SETTINGS_ITEMS;

// A value of config.toml: a switch, a number, or a word, code or path.
using ConfigValue = std::variant<bool, std::int64_t, std::string>;

// The item's value as config.toml holds it; none when the setting is not set (an absent path,
// `ui_scale` following the window) and for a switch key that is not one of the switches.
std::optional<ConfigValue> setting_config_value(const PortSettingsItem& item, const Settings& settings);

}  // namespace vantrel
