/*
 * Splits a UTF-8 list of font paths at semicolons in the Windows form and at colons otherwise.
 */
#include "vantrel/english/locale/font_paths.hpp"

#include <string>

namespace vantrel::locale {
namespace {

std::filesystem::path utf8_path(const std::string& s) {
    // From char8_t the path is read as UTF-8, whatever the platform's narrow encoding is.
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

}  // namespace

std::vector<std::filesystem::path> split_font_paths(std::string_view list, PathListForm form) {
    std::vector<std::filesystem::path> paths;
    if (list.empty()) return paths;
    // The separators and quotes are ASCII, so splitting the UTF-8 bytes never cuts a character.
    const char separator = form == PathListForm::Windows ? ';' : ':';
    std::string current;
    bool quoted = false;
    for (const char c : list) {
        if (form == PathListForm::Windows && c == '"') {
            // The quote itself is dropped, and a separator between quotes is kept as part of the
            // path.
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            paths.push_back(utf8_path(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // Empty fields are kept, so "a::b" split at colons gives three paths.
    paths.push_back(utf8_path(current));
    return paths;
}

}  // namespace vantrel::locale
