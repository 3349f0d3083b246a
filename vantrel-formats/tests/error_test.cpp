/*
 * Checks the text and comparison of the two error types and the hex helpers. FormatError describes
 * one fault in parsed data, while Error wraps a root cause in layers of context and can hand back
 * a typed value from inside the chain. The strings are compared exactly, so any change of wording,
 * spacing or number base shows up here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/base/hex.hpp"
#include "vantrel/formats/format_error.hpp"

namespace vantrel {
namespace {

TEST(FormatError, DisplaysEachVariant) {
    // Offsets are printed in hex but sizes in decimal, and magic bytes are bare two-digit hex.
    struct Case { FormatError error; std::string message; };
    const Case cases[] = {
        {FormatError::truncated("qoi", 0, 22, 10), "qoi: need 22 bytes at offset 0x0, input is 10 bytes"},
        {FormatError::truncated("PE", 0x3c, 4, 40), "PE: need 4 bytes at offset 0x3c, input is 40 bytes"},
        {FormatError::bad_magic("qoi", {0x89, 0x50, 0x4e, 0x47}), "qoi: bad magic [89, 50, 4e, 47]"},
        {FormatError::bad_magic("PE (MZ)", {}), "PE (MZ): bad magic []"},
        {FormatError::invalid("deflate", "invalid distance code"), "deflate: invalid distance code"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.message);
}

TEST(FormatError, EqualFieldsCompareEqualAndDebugNamesFields) {
    std::string a = "PE";  // a distinct pointer to the same text
    // The two names have different addresses, so equality has to compare their characters.
    EXPECT_EQ(FormatError::truncated(a.c_str(), 1, 2, 3), FormatError::truncated("PE", 1, 2, 3));
    EXPECT_NE(FormatError::truncated("PE", 1, 2, 3), FormatError::truncated("PE", 1, 2, 4));
    // The debug form prints numbers in decimal, unlike the message: 0x5a and 0x4d appear as 90 and
    // 77.
    EXPECT_EQ(FormatError::bad_magic("x", {0x5a, 0x4d}).debug(), R"(BadMagic { what: "x", found: [90, 77] })");
    EXPECT_EQ(FormatError::truncated("PE", 60, 4, 40).debug(),
              R"(Truncated { what: "PE", offset: 60, need: 4, len: 40 })");
    EXPECT_EQ(FormatError::invalid("PE", "a \"b\"").debug(), R"(Invalid { what: "PE", detail: "a \"b\"" })");
}

// A type local to this test, showing that typed contexts can carry a caller's own struct.
struct ExitKindForTest { int code; };

TEST(Error, RendersShortAndLongForms) {
    Error one = Error("no such file").context("reading a.toml");
    EXPECT_EQ(one.short_form(), "reading a.toml: no such file");
    EXPECT_EQ(one.long_form(), "reading a.toml\n\nCaused by:\n    no such file");

    Error three = Error("root").context("middle").context("outer");
    // The newest context is the message, and everything beneath it counts as a cause.
    EXPECT_EQ(three.message(), "outer");
    EXPECT_EQ(three.cause_count(), 2u);
    EXPECT_EQ(three.long_form(), "outer\n\nCaused by:\n    0: middle\n    1: root");

    // Causes are numbered from 0 only when there are at least two. Further lines of a cause line
    // up under its text: seven spaces after a number, four without one.
    Error multi = Error("first line\nsecond line").context("mid").context("top");
    EXPECT_EQ(multi.long_form(),
              "top\n\nCaused by:\n    0: mid\n    1: first line\n       second line");
    Error single = Error("first\nsecond").context("top");
    EXPECT_EQ(single.long_form(), "top\n\nCaused by:\n    first\n    second");
    EXPECT_EQ(Error("alone").long_form(), "alone");
}

TEST(Error, KeepsFormatErrorTextAndFindsTypedContexts) {
    Error e = Error(FormatError::truncated("rule table", 10, 4, 12)).context("reading rule tables");
    EXPECT_EQ(e.short_form(), "reading rule tables: rule table: need 4 bytes at offset 0xa, input is 12 bytes");
    ASSERT_NE(e.find<FormatError>(), nullptr);
    EXPECT_TRUE(e.find<FormatError>()->is<FormatError::Truncated>());
    EXPECT_EQ(e.find<ExitKindForTest>(), nullptr);

    // The chain is moved from e, which is not used afterwards. Two contexts of the same type are
    // added, and find must return the outer one, 12 rather than 11.
    Error typed = std::move(e).context_typed(ExitKindForTest{11}, "import failed")
                      .context_typed(ExitKindForTest{12}, "graphics");
    ASSERT_NE(typed.find<ExitKindForTest>(), nullptr);
    EXPECT_EQ(typed.find<ExitKindForTest>()->code, 12);
    EXPECT_EQ(Error::typed(ExitKindForTest{10}, "x").find<ExitKindForTest>()->code, 10);
}

TEST(Hex, WritesTwoLowerCaseDigitsPerByte) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0a, 0xff};
    EXPECT_EQ(to_hex(bytes), "000aff");
    EXPECT_EQ(hex_string(bytes), "000aff");
    EXPECT_EQ(to_hex({}), "");
    // push_hex appends, so the existing "x" stays and empty input adds nothing.
    std::string s = "x";
    push_hex(bytes, s);
    push_hex({}, s);
    EXPECT_EQ(s, "x000aff");
    EXPECT_EQ(byte_list(bytes), "[00, 0a, ff]");
}

}  // namespace
}  // namespace vantrel
