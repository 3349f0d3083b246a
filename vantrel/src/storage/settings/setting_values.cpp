/*
 * Turns one item of the port settings screen into the value the config file stores, and writes it
 * there. write_setting() asks setting_config_value() for the item's current value, wraps it in a
 * TOML node of the matching type and hands it to update_config_file(), or hands over a null node
 * when the setting has no value of its own. A compile-time check keeps the item table and the
 * settings record's key lists in step, and the lookups by key rely on it.
 */
#include "vantrel/storage/settings/setting_values.hpp"

#include <array>
#include <span>
#include <string_view>

#include "vantrel/base/files.hpp"
#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"

namespace vantrel {

namespace {

using K = ItemKind;

constexpr bool contains(std::span<const std::string_view> list, std::string_view key) {
    for (const std::string_view k : list)
        if (k == key) return true;
    return false;
}

// Takes the keys out of the flag table at compile time, so contains() can search them like the
// other two lists and a new value flag is covered by the check without a second list.
constexpr std::array<std::string_view, VALUE_FLAGS.size()> kValueKeys = [] {
    std::array<std::string_view, VALUE_FLAGS.size()> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = VALUE_FLAGS[i].key;
    return k;
}();

// The item table is the settings record's key list in the screen's order: every switch item a
// key of SWITCHES, every level item one of LEVELS, every other item a key of the value flags,
// each list covered exactly once.
constexpr bool items_cover_the_settings() {
    // No key repeats and each is found in its list, so equal counts at the end mean that nothing
    // is left out. A new setting without a screen item makes a count fall short and stops the
    // build.
    std::size_t switches = 0, levels = 0, values = 0;
    for (std::size_t i = 0; i < PORT_SETTINGS_ITEMS.size(); ++i) {
        const PortSettingsItem& item = PORT_SETTINGS_ITEMS[i];
        for (std::size_t j = 0; j < i; ++j)
            if (PORT_SETTINGS_ITEMS[j].key == item.key) return false;
        switch (item.kind) {
        case K::Switch:
            if (!contains(SWITCHES, item.key)) return false;
            ++switches;
            break;
        case K::Level:
        case K::MasterVolume:
            if (!contains(LEVELS, item.key)) return false;
            // Kind and key must agree both ways: a plain Level item can't be the master volume,
            // and a MasterVolume item can't carry another key.
            if ((item.kind == K::MasterVolume) != (item.key == "master_volume")) return false;
            ++levels;
            break;
        default:
            if (!contains(kValueKeys, item.key)) return false;
            ++values;
            break;
        }
    }
    return switches == SWITCHES.size() && levels == LEVELS.size() && values == kValueKeys.size();
}
static_assert(items_cover_the_settings(), "the port settings items and the settings record disagree");

std::optional<ConfigValue> path_value(const std::optional<std::filesystem::path>& p) {
    if (!p) return std::nullopt;
    return ConfigValue(path_text(*p));
}
ConfigValue word(std::string_view s) { return ConfigValue(std::string(s)); }

// Any key but the first two gives the master volume. The check above limits level items to the
// keys of LEVELS; a level added there needs a line here too, or it would be saved with the
// volume's number.
std::uint16_t level_of(const SwitchSet& s, std::string_view key) {
    if (key == "msaa") return s.msaa;
    if (key == "anisotropic") return s.anisotropic;
    return s.master_volume;
}

}  // namespace

// None means there is nothing to store: an unset path, an unknown switch, or a UI scale that isn't
// fixed. The words must stay ones that the config reader accepts, or a saved setting would be
// refused with a warning at the next start.
std::optional<ConfigValue> setting_config_value(const PortSettingsItem& item, const Settings& s) {
    switch (item.kind) {
    case K::Switch:
        if (const auto v = s.switch_value(item.key)) return ConfigValue(*v);
        return std::nullopt;
    case K::Language: return ConfigValue(s.lang);
    case K::HudLayout: return word(s.hud_layout == HudLayoutMode::Enhanced ? "enhanced" : "original");
    case K::UiScaling:
        switch (s.ui_scaling) {
        case UiScaling::Smooth: return word("smooth");
        case UiScaling::Integer: return word("integer");
        case UiScaling::Nearest: return word("nearest");
        }
        // Reached only for a value outside the enum's names; it ends in the final return and
        // counts as no value.
        break;
    case K::UiScale:
        if (!s.ui_scale.fixed) return std::nullopt;
        return ConfigValue(static_cast<std::int64_t>(*s.ui_scale.fixed));
    case K::Font: return path_value(s.font);
    case K::DisplayFont: return path_value(s.display_font);
    case K::TexturePack: return path_value(s.texture_pack);
    case K::Level:
    // Levels are 16 bits wide here, while a TOML integer is a signed 64-bit number.
    case K::MasterVolume: return ConfigValue(static_cast<std::int64_t>(level_of(s.switches, item.key)));
    case K::DrawDistance:
        switch (s.draw_distance) {
        case DrawDistance::Original: return word("original");
        case DrawDistance::X2: return word("2x");
        case DrawDistance::X3: return word("3x");
        case DrawDistance::Max: return word("max");
        }
        break;
    case K::AudioResampler: return word(s.audio_resampler.text());
    case K::MovieScaling:
        switch (s.movie_scaling) {
        case MovieScaling::Smooth: return word("smooth");
        case MovieScaling::Sharp: return word("sharp");
        case MovieScaling::Nearest: return word("nearest");
        }
        break;
    }
    return std::nullopt;
}

std::expected<void, Error> write_setting(const std::filesystem::path& config, const PortSettingsItem& item,
                                         const Settings& settings, std::ostream& err) {
    const auto value = setting_config_value(item, settings);
    if (!value) return update_config_file(config, item.key, nullptr, err);
    // The node's type follows the alternative held, so a switch is written as a boolean, a level
    // as an integer and a word or path as a string. The node is a local and lives only for the
    // call.
    return std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            const toml::value<V> node(v);
            return update_config_file(config, item.key, &node, err);
        },
        *value);
}

}  // namespace vantrel
