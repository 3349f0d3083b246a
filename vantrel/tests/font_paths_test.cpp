/*
 * Cuts a list of font paths held in one string into single paths, by the Posix rule with colons or
 * the Windows rule with semicolons and quotes. Both forms are named in the table, not taken from
 * the system, so the cases of one run on the other too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/english/locale/font_paths.hpp"

namespace vantrel::locale {
namespace {

// Gives the paths back as UTF-8 text, so that they compare with the table's literals on either
// system.
std::vector<std::string> split(std::string_view list, PathListForm form) {
    std::vector<std::string> out;
    for (const auto& p : split_font_paths(list, form)) {
        const std::u8string s = p.u8string();
        // Copies char8_t to char one for one; the bytes stay the same.
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

TEST(FontPaths, SplitLikeTheSystemsSearchPaths) {
    using V = std::vector<std::string>;
    struct Case {
        PathListForm form;
        std::string list;
        V paths;
    };
    // An empty list has no paths, but an empty piece counts: "a::b:" gives four.
    const Case cases[] = {
        {PathListForm::Posix, "", {}},
        {PathListForm::Posix, "/f/a.otf", {"/f/a.otf"}},
        {PathListForm::Posix, "/f/a.otf:/g/b.ttf", {"/f/a.otf", "/g/b.ttf"}},
        {PathListForm::Posix, "a::b:", {"a", "", "b", ""}},
        // Quotes and semicolons are plain characters here.
        {PathListForm::Posix, "\"a:b\";c", {"\"a", "b\";c"}},
        {PathListForm::Posix, "/ふぉんと/a.otf:b", {"/ふぉんと/a.otf", "b"}},
        {PathListForm::Windows, "", {}},
        {PathListForm::Windows, "C:\\f\\a.otf;D:\\b.ttf", {"C:\\f\\a.otf", "D:\\b.ttf"}},
        // Quotes group a semicolon into the path and are dropped, wherever they stand.
        {PathListForm::Windows, "\"C:\\x;y\\a.otf\";b", {"C:\\x;y\\a.otf", "b"}},
        {PathListForm::Windows, "C:\\a\" \"b.otf", {"C:\\a b.otf"}},
        {PathListForm::Windows, "a;;b;", {"a", "", "b", ""}},
        {PathListForm::Windows, "\"a;b", {"a;b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(split(c.list, c.form), c.paths) << (c.form == PathListForm::Windows ? "windows " : "posix ") << c.list;
}

}  // namespace
}  // namespace vantrel::locale
