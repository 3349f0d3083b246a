#include <gtest/gtest.h>

#include <atomic>
#include "vantrel/testkit/latch.hpp"
#include <optional>
#include <thread>
#include <vector>

#include "vantrel/lettering/analysis.hpp"
#include "vantrel/lettering/painting.hpp"
#include "vantrel/lettering/style.hpp"

namespace vantrel::lettering {
namespace {

// Threads missing on one key at once each analyse the lettering and store it; every caller gets
// the same style. Run under ThreadSanitizer by scripts/test.
TEST(LetteringStyleThreads, EightThreadsOnOneRasterGetOneStyle) {
    // A block of 5 with a plain shadow of 3 at (1, 1), on transparency; a size no other test uses.
    const std::size_t w = 13, h = 11;
    std::vector<std::uint8_t> art(w * h);
    for (std::size_t y = 3; y < 8; ++y)
        for (std::size_t x = 3; x < 10; ++x) art[(y + 1) * w + x + 1] = 3;
    for (std::size_t y = 3; y < 8; ++y)
        for (std::size_t x = 3; x < 10; ++x) art[y * w + x] = 5;
    const CellAnalysis analysis = *analyse_cells({}, art, w, h);
    const std::optional<LetteringStyle> direct = detect_lettering_style(art, w, h);
    ASSERT_TRUE(direct && direct->shadow);

    constexpr int kThreads = 8;
    std::vector<std::optional<LetteringStyle>> got(kThreads);
    std::atomic<int> failures{0};
    testkit::Latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                try {
                    start.arrive_and_wait();
                    got[static_cast<std::size_t>(i)] = lettering_style(analysis, art, w, h, std::nullopt);
                } catch (...) {
                    failures.fetch_add(1);
                }
            });
    }
    ASSERT_EQ(failures.load(), 0);
    for (const auto& s : got) EXPECT_EQ(s, direct);
    EXPECT_EQ(lettering_style(analysis, art, w, h, std::nullopt), direct);
}

}  // namespace
}  // namespace vantrel::lettering
