#include <gtest/gtest.h>

#include <string>

#include "vantrel/config/toml.hpp"

namespace vantrel {
namespace {

// Texts on which the packaged TOML reader asserts or reaches code it marks unreachable are
// refused before it reads them; the sanitizers of the test build catch a text that gets past.
TEST(TomlReader, RefusesWhatTheReaderCannotTakeSafely) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: parses
    };
    const Case cases[] = {
        {"data_dir = \"x\" \xC3\xA9", "unexpected character on line 1"},
        {"a = 1\n\xC3\xA9", "unexpected character on line 2"},
        {"\xEF\xB9\xBF]ir =< 1 1\n", "unexpected character on line 1"},
        {"a = \"\"\"x\"\"\"\" \xC3\xA9", "unexpected character on line 1"},
        {"a = \"\"\"\\\n   \xC3\xA9\"\"\"", "unexpected character on line 2"},
        {"[a \xC3\xA9]", "unexpected character on line 1"},
        {"a = [1, \xC3\xA9]", "unexpected character on line 1"},
        // Keyless table headers, which the reader once asserted on.
        {"[#]", ""},
        {"[[ =]]", ""},
        // Non-ASCII where TOML allows it.
        {"# \xC3\xA9\na = \"\xC3\xA9\\\"\xC3\xA9\"\nb = '\xC3\xBC'\nc = \"\"\"\n\xC3\xA9\"\"\"\n"
         "d = '''x''''\ne = 1 # \xC3\xA9\n", nullptr},
        {"\xEF\xBB\xBF" "a = 1\n", nullptr},
        {"a = \"\"\"\\\n   x\xC3\xA9\"\"\"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto doc = parse_toml(c.text);
        if (!c.error) {
            EXPECT_TRUE(doc) << doc.error();
        } else {
            ASSERT_FALSE(doc);
            if (*c.error) {
                EXPECT_EQ(doc.error(), c.error);
            }
        }
    }
    const auto doc = parse_toml("data_dir = \"games\"\n[window]\nwidth = 3\n");
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["window"]["width"].value<int>(), 3);
}

}  // namespace
}  // namespace vantrel
