#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "../translation_fonts.hpp"
#include "vantrel/english/locale/translation.hpp"

namespace vantrel::locale {
namespace {

// The interface-text worker rebuilds the table while the main thread keeps reading the bank,
// as it does while it sets up the GPU; the table is then installed on the main thread.
TEST(TranslationThreads, RebuildOnAWorkerWhileTheBankIsRead) {
    test::InstallSetup s;
    s.catalogue("en", "[tbl]\n1 = \"OK\"\n2 = \"GO\"\n");
    const testkit::Bytes bytes = testkit::SynthExe().bytes();
    const PeImage image = test::image_of(bytes);
    const auto settings = s.settings("en");
    const auto generation = s.bank.generation();

    std::atomic<bool> done = false;
    std::optional<std::expected<std::optional<text::TranslationTable>, Error>> result;
    std::string failure;
    std::uint64_t reads = 0;
    {
        std::jthread worker([&] {
            try {
                result = rebuild_translation(settings, image, s.bank);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done = true;
        });
        while (!done) {
            const auto art = s.bank.art_image(1);
            const auto cached = s.bank.art_indexed_cached(2);
            if (art && cached && !s.bank.translation() && !s.bank.body_font() && s.bank.generation() == generation)
                ++reads;
        }
    }
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(result && *result) << (*result).error().short_form();
    ASSERT_TRUE(**result);
    EXPECT_EQ((**result)->parts.size(), 2u);
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(s.bank.generation(), generation);
    const auto keys = install_translation(settings, image, s.bank, {PartsSource::Prebuilt{std::move(***result)}});
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, 2u);
}

}  // namespace
}  // namespace vantrel::locale
