#pragma once
// The value each of the game's own settings (port_settings_items.hpp) has in config.toml, which
// the App writes after every change and an issue mark lists.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>

#include "vantrel/base/error.hpp"
#include "vantrel/storage/settings/port_settings_items.hpp"
#include "vantrel/storage/settings/settings.hpp"

namespace vantrel {

// A value of config.toml: a switch, a number, or a word, code or path.
using ConfigValue = std::variant<bool, std::int64_t, std::string>;

// The item's value as config.toml holds it; none when the setting is not set (an absent path,
// `ui_scale` following the window) and for a switch key that is not one of the switches.
std::optional<ConfigValue> setting_config_value(const PortSettingsItem& item, const Settings& settings);

// Writes the item's key into config.toml with update_config_file: its value, or the key removed
// when setting_config_value gives none.
std::expected<void, Error> write_setting(const std::filesystem::path& config, const PortSettingsItem& item,
                                         const Settings& settings, std::ostream& err);

}  // namespace vantrel
