#include <gtest/gtest.h>

#include <string>

#include "vantrel/storage/config/toml.hpp"

namespace vantrel {
namespace {

// The packaged TOML reader asserts on some malformed texts and meets undefined behaviour on
// non-ASCII characters in others; the sanitizers of the test build catch a text that gets to
// either. Valid documents read as they are.
TEST(TomlReader, TakesMalformedTextsSafely) {
    const std::string fuzz_found("a= 0=\0\0\0\0\0\0\0\x08'AAAA-AAAAAAAAAAAAA1Z1979-05-277\xD0\xA4|t32:00Z", 55);
    const std::string refused[] = {
        "data_dir = \"x\" \xC3\xA9",
        "a = 1\n\xC3\xA9",
        "\xEF\xB9\xBF]ir =< 1 1\n",
        fuzz_found,
        "a = \"\"\"x\"\"\"\" \xC3\xA9",
        "a = \"\"\"x\"\"\"\"\"\" \xC3\xA9",
        "[a \xC3\xA9]",
        "a = [1, \xC3\xA9]",
        "a = \"\\\xC3\xA9\"",
        "a = '''x'''''' \xC3\xA9",
        // Keyless table headers, which the reader asserted on.
        "[#]",
        "[[ =]]",
    };
    for (const std::string& text : refused) EXPECT_FALSE(parse_toml(text)) << text;

    EXPECT_EQ(parse_toml("a = \"\xC3\"").error(), "invalid UTF-8 on line 1");
    EXPECT_EQ(parse_toml("a = 1\n# \xED\xA0\x80").error(), "invalid UTF-8 on line 2");
}

TEST(TomlReader, NonAsciiTextReadsAsWritten) {
    const auto doc = parse_toml(
        "\xEF\xBB\xBF# \xC3\xA9\n"
        "a = \"\xC3\xA9\\\"\xC3\xA9\"\n"
        "b = 'C:\\Users\\\"\xC3\xBC\"'\n"
        "c = \"\"\"\n\xC3\xA9\"\"\"\n"
        "d = '''\xC3\xBC\n\"x\"''''\n"
        "e = 1 # \xC3\xA9\n"
        "f = \"\"\"\\\n   \xC3\xA9\"\"\"\n"
        "g = \"\xF0\x9F\x9A\x83\"\n"
        "\"h\xC3\xA9\" = 'k'\n"
        "i = '''plain''' \n"
        "data_dir = 'D:\\Spiele\\\xC3\x9C'\n");
    ASSERT_TRUE(doc) << doc.error();
    const auto text = [&](const char* key) { return (*doc)[key].value<std::string>().value_or("(none)"); };
    EXPECT_EQ(text("a"), "\xC3\xA9\"\xC3\xA9");
    EXPECT_EQ(text("b"), "C:\\Users\\\"\xC3\xBC\"");
    EXPECT_EQ(text("c"), "\xC3\xA9");
    EXPECT_EQ(text("d"), "\xC3\xBC\n\"x\"'");
    EXPECT_EQ((*doc)["e"].value<int>(), 1);
    EXPECT_EQ(text("f"), "\xC3\xA9");
    EXPECT_EQ(text("g"), "\xF0\x9F\x9A\x83");
    EXPECT_EQ(text("h\xC3\xA9"), "k");
    EXPECT_EQ(text("i"), "plain");
    EXPECT_EQ(text("data_dir"), "D:\\Spiele\\\xC3\x9C");
}

}  // namespace
}  // namespace vantrel
