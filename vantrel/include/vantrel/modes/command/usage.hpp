#pragma once
// The game program's usage text.

#include <string_view>

namespace vantrel::entry {

// Lines joined by line feeds, none after the last.
std::string_view usage_text();

}  // namespace vantrel::entry
