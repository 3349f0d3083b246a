/*
 * Four threads call get() on one FontOnce whose slow parse counts its runs; the counts then show
 * one parse and four non-empty chains.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vantrel/english/locale/fonts.hpp"

namespace vantrel::locale {
namespace {

// Concurrent first callers wait for the one parse and all see its result.
TEST(FontOnceThreads, ConcurrentFirstCallersWaitForOneParse) {
    std::atomic<int> parses = 0;
    const FontOnce once([&]() -> std::expected<text::FontChain, std::string> {
        ++parses;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return text::builtin_chain();
    });
    std::atomic<int> good = 0;
    {
        // The jthreads join when this vector leaves its scope, so both counts are final before the
        // checks below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                if (const auto chain = once.get(); chain && !chain->fonts().empty()) ++good;
            });
    }
    EXPECT_EQ(parses.load(), 1);
    EXPECT_EQ(good.load(), 4);
}

}  // namespace
}  // namespace vantrel::locale
