/*
 * Checks that the built-in font chain hands out equal fonts on repeated calls, and that FontOnce
 * runs its loader a single time even when it fails, giving later callers the stored error.
 */
#include <gtest/gtest.h>

#include "vantrel/english/locale/fonts.hpp"

namespace vantrel::locale {
namespace {

TEST(LocaleFonts, BuiltInChainSharesItsFonts) {
    const auto a = fonts();
    const auto b = fonts();
    ASSERT_TRUE(a && b) << (a ? b.error().short_form() : a.error().short_form());
    ASSERT_EQ(a->fonts().size(), 1u);
    EXPECT_EQ(a->fonts()[0], b->fonts()[0]);
}

TEST(LocaleFonts, AFailedParseIsKeptAndReturnedEveryTime) {
    int parses = 0;
    const FontOnce once([&]() -> std::expected<text::FontChain, std::string> {
        ++parses;
        // Four bytes that make no font, so the lambda takes its error branch.
        auto parsed = text::font_from_bytes(std::vector<std::uint8_t>{1, 2, 3, 4});
        if (parsed) return std::move(*parsed);
        return std::unexpected(text::to_string(parsed.error()));
    });
    const auto first = once.get();
    const auto second = once.get();
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_TRUE(first.error().short_form().starts_with("font: ")) << first.error().short_form();
    EXPECT_EQ(second.error().short_form(), first.error().short_form());
    // A retry on the second get() would make this 2.
    EXPECT_EQ(parses, 1);
}

}  // namespace
}  // namespace vantrel::locale
