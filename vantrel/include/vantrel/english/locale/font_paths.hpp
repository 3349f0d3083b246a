#pragma once
// The font settings (`font`, `display_font`) name several files in one value, split the way the
// operating system splits a search-path variable.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vantrel::locale {

enum class PathListForm {
    Windows,  // `;` between paths, double quotes grouping (and dropped)
    Posix,    // `:` between paths
};

#ifdef _WIN32
inline constexpr PathListForm host_path_list_form = PathListForm::Windows;
#else
inline constexpr PathListForm host_path_list_form = PathListForm::Posix;
#endif

// The paths of a UTF-8 list in order. Empty entries between separators are kept (they fail
// when read, as a mistyped name does); an empty list gives no path at all.
std::vector<std::filesystem::path> split_font_paths(std::string_view list, PathListForm form = host_path_list_form);

}  // namespace vantrel::locale
