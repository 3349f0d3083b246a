/*
 * Lists the keys of the port settings in the order of PORT_SETTINGS_ITEMS, alone or each followed
 * by its "_desc" key, so a new item in that table appears in both lists.
 */
#include "vantrel/english/locale/port_setting_keys.hpp"

#include <array>
#include <string>

#include "vantrel/storage/settings/port_settings_items.hpp"

namespace vantrel::locale {

namespace {

constexpr std::array<std::string_view, kPortSettingsItemCount> kKeys = [] {
    std::array<std::string_view, kPortSettingsItemCount> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = PORT_SETTINGS_ITEMS[i].key;
    return k;
}();

}  // namespace

std::span<const std::string_view> port_setting_keys() { return kKeys; }

const std::vector<std::string_view>& port_setting_ui_keys() {
    // The "_desc" texts live as long as the process, so the list can hand out views of them.
    static const std::array<std::string, kKeys.size()> descs = [] {
        std::array<std::string, kKeys.size()> d;
        for (std::size_t i = 0; i < kKeys.size(); ++i) d[i] = std::string(kKeys[i]) + "_desc";
        return d;
    }();
    // Has to come after descs, since half of the views point into its strings. Item i has its key
    // at 2 * i and its description at 2 * i + 1.
    static const std::vector<std::string_view> keys = [] {
        std::vector<std::string_view> k;
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            k.push_back(kKeys[i]);
            k.push_back(descs[i]);
        }
        return k;
    }();
    return keys;
}

}  // namespace vantrel::locale
