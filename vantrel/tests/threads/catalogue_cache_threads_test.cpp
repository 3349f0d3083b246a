#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vantrel/english/locale/catalogue_cache.hpp"

namespace vantrel::locale {
namespace {

namespace fs = std::filesystem;

// Two threads that miss at once are both inside the loader together: the list's mutex is not
// held while a catalogue loads. (Were it held, the second could never enter and the first
// would give up waiting.) Both results are appended; later lookups keep to the first.
TEST(CatalogueCacheThreads, TwoMissesLoadTogetherOutsideTheLock) {
    std::atomic<int> inside = 0;
    std::atomic<bool> met = true;
    CatalogueCache cache([&](std::string_view language, const std::optional<fs::path>&) -> std::expected<Catalogue, Error> {
        ++inside;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (inside.load() < 2)
            if (std::chrono::steady_clock::now() > until) {
                met = false;
                break;
            } else {
                std::this_thread::yield();
            }
        Catalogue c;
        c.language = std::string(language);
        return c;
    });
    std::shared_ptr<const Catalogue> got[2];
    {
        std::jthread a([&] { got[0] = cache.get("en", std::nullopt).value_or(nullptr); });
        std::jthread b([&] { got[1] = cache.get("en", std::nullopt).value_or(nullptr); });
    }
    EXPECT_TRUE(met.load());
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_NE(got[0], got[1]);
    EXPECT_EQ(cache.size(), 2u);
    const auto later = cache.get("en", std::nullopt);
    ASSERT_TRUE(later);
    EXPECT_TRUE(*later == got[0] || *later == got[1]);
    EXPECT_EQ(*cache.get("en", std::nullopt), *later);
    EXPECT_EQ(cache.size(), 2u);
}

// The process's cache from several threads at once: every caller gets the built-in catalogue.
TEST(CatalogueCacheThreads, ConcurrentCallersOfTheSharedCache) {
    std::atomic<int> good = 0;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    const auto c = cached_catalogue(i % 2 ? "en" : "ja", std::nullopt);
                    if (c && (*c)->language == (i % 2 ? "en" : "ja")) ++good;
                }
            });
    }
    EXPECT_EQ(good.load(), 80);
}

}  // namespace
}  // namespace vantrel::locale
