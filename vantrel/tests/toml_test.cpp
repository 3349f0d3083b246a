#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vantrel/base/toml_text.hpp"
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

// Every float is written in its shortest exact text, never by the packaged writer (which takes
// log10 of the values between 0 and 1 that the sanitizers stop on), and reads back to the same
// bits: alone, in an array, in an inline table and in a section.
TEST(TomlWriter, FloatsReadBackBitForBit) {
    using L = std::numeric_limits<double>;
    struct Case {
        double value;
        const char* text;  // nullptr: only the round trip is checked
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {0.5, "0.5"},
        {1e-7, "1e-07"},
        {std::nextafter(1.0, 0.0), "0.9999999999999999"},
        {0.30000000000000004, "0.30000000000000004"},
        {-3.32841, "-3.32841"},
        {-0.1, "-0.1"},
        {L::denorm_min(), "5e-324"},
        {-L::denorm_min(), "-5e-324"},
        {L::min() - L::denorm_min(), nullptr},  // the largest subnormal
        {L::min(), "2.2250738585072014e-308"},
        {L::max(), "1.7976931348623157e+308"},
        {L::lowest(), "-1.7976931348623157e+308"},
        {L::epsilon(), "2.220446049250313e-16"},
        {1.0, "1.0"},
        {-3.0, "-3.0"},
        {9007199254740993.0, "9007199254740992.0"},
        {1e22, "1e+22"},
        {123456789012345680000.0, nullptr},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {L::infinity(), "inf"},
        {-L::infinity(), "-inf"},
        {static_cast<double>(static_cast<float>(0.7)), nullptr},
    };
    for (const Case& c : cases) {
        if (c.text) { EXPECT_EQ(toml_float_text(c.value), c.text); }
        toml::table inner{{"x", c.value}};
        inner.is_inline(true);
        toml::table section{{"x", c.value}};
        toml::table doc{{"alone", c.value},
                        {"list", toml::array{c.value, 1, c.value}},
                        {"inline", std::move(inner)},
                        {"section", std::move(section)}};
        const std::string text = toml_document_text(doc);
        const auto back = parse_toml(text);
        ASSERT_TRUE(back) << text << back.error();
        const double read[] = {
            (*back)["alone"].value_or(0.5),
            (*back)["list"][0].value_or(0.5),
            (*back)["list"][2].value_or(0.5),
            (*back)["inline"]["x"].value_or(0.5),
            (*back)["section"]["x"].value_or(0.5),
        };
        for (const double r : read) {
            EXPECT_TRUE((*back)["alone"].is_floating_point()) << text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(r), std::bit_cast<std::uint64_t>(c.value)) << text;
        }
    }
    const std::string nan = toml_document_text(toml::table{{"n", L::quiet_NaN()}, {"m", -L::quiet_NaN()}});
    EXPECT_EQ(nan, "m = nan\nn = nan\n");
    const auto back = parse_toml(nan);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::isnan((*back)["n"].value_or(0.0)));
}

// The documents keep the layout the game has always written: sorted keys, sections after the
// values, the sections within sections indented, and every integer, even the smallest.
TEST(TomlWriter, DocumentLayout) {
    toml::table deep{{"q", true}};
    toml::table sub{{"k", 2}, {"deep", std::move(deep)}, {"rows", toml::array{toml::table{{"m", 1}}}}};
    toml::table only_sections{{"inner", toml::table{{"v", "x"}}}};
    const toml::table doc{{"z", std::numeric_limits<std::int64_t>::min()},
                          {"a", "x\ny\t\x01\x7f\xC3\xA9"},
                          {"arr", toml::array{1.5, toml::array{}, toml::table{}, "s"}},
                          {"sub", std::move(sub)},
                          {"empty", toml::table{}},
                          {"outer", std::move(only_sections)},
                          {"aot", toml::array{toml::table{{"n", 1}}, toml::table{{"n", 2}}}},
                          {"day", toml::date{1979, 5, 27}},
                          {"odd key", 0.25}};
    const std::string text = toml_document_text(doc);
    EXPECT_EQ(text,
              "a = \"x\\ny\t\\u0001\\u007F\xC3\xA9\"\n"
              "arr = [ 1.5, [], {}, \"s\" ]\n"
              "day = 1979-05-27\n"
              "\"odd key\" = 0.25\n"
              "z = -9223372036854775808\n"
              "\n"
              "[empty]\n"
              "\n"
              "[outer.inner]\n"
              "v = \"x\"\n"
              "\n"
              "[sub]\n"
              "k = 2\n"
              "\n"
              "    [sub.deep]\n"
              "    q = true\n"
              "\n"
              "    [[sub.rows]]\n"
              "    m = 1\n"
              "\n"
              "[[aot]]\n"
              "n = 1\n"
              "\n"
              "[[aot]]\n"
              "n = 2\n");
    const auto back = parse_toml(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(same_toml_value(*back, doc)) << text;
}

}  // namespace
}  // namespace vantrel
