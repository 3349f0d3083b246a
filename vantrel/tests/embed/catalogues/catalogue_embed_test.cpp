#include <gtest/gtest.h>

#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::locale {
namespace {

// The folder given at build time held en.toml alone: English is its file, Japanese the
// repository's own.
TEST(CatalogueEmbed, AFolderGivenAtBuildTimeReplacesTheBuiltIns) {
    const auto en = load_catalogue("en", std::nullopt);
    ASSERT_TRUE(en) << en.error().short_form();
    EXPECT_EQ(en->name, "Replacement English");
    EXPECT_EQ(en->entries.size(), 1u);
    const auto ja = load_catalogue("ja", std::nullopt);
    ASSERT_TRUE(ja) << ja.error().short_form();
    EXPECT_EQ(ja->name, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(ja->ui.size(), known_ui_keys().size());
}

}  // namespace
}  // namespace vantrel::locale
