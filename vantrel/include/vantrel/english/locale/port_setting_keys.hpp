#pragma once
// The settings of the Port Settings page, taken from its item table (front/port_settings_items.hpp)
// in its order. Each names two [ui] keys: the setting's label (the key itself) and its one-line
// description (the key with "_desc"). The page and the catalogue grammar both read this one
// list, so a setting added to the page is a known [ui] key at once.

#include <span>
#include <string_view>
#include <vector>

namespace vantrel::locale {

std::span<const std::string_view> port_setting_keys();

// Every setting key followed by its "_desc" key, in the order of port_setting_keys().
const std::vector<std::string_view>& port_setting_ui_keys();

}  // namespace vantrel::locale
