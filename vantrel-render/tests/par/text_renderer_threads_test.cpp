#include <gtest/gtest.h>

#include <atomic>
#include "vantrel/testkit/latch.hpp"
#include <memory>
#include <thread>
#include <vector>

#include "vantrel/text/font.hpp"
#include "vantrel/text/renderer.hpp"

namespace vantrel::text {
namespace {

// Threads missing on one key at once each lay the text out; every caller gets the raster that
// was stored first. Run under ThreadSanitizer by scripts/test.
TEST(TextRendererThreads, EightThreadsOnOneKeyGetTheOneStoredRaster) {
    const auto& chain = builtin_chain();
    ASSERT_TRUE(chain.has_value()) << chain.error();
    const TextRenderer renderer(std::make_shared<FontChain>(*chain));
    constexpr int kThreads = 8;
    std::vector<TextRaster> got(kThreads);
    std::atomic<int> failures{0};
    testkit::Latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                try {
                    start.arrive_and_wait();
                    got[static_cast<std::size_t>(i)] = renderer.raster("Next stop: 国分寺", 300, 40, 18.0f, 1, false);
                } catch (...) {
                    failures.fetch_add(1);
                }
            });
    }
    ASSERT_EQ(failures.load(), 0);
    const TextRaster stored = renderer.raster("Next stop: 国分寺", 300, 40, 18.0f, 1, false);
    for (const auto& r : got) EXPECT_EQ(r, stored);
    EXPECT_EQ(renderer.cached_rasters(), 1u);
}

}  // namespace
}  // namespace vantrel::text
