// The upscalers' thread pool: order, chunking and the stop on a broken worker. Built into its
// own program so that the ThreadSanitizer build runs it.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "upscale/chunked_map.hpp"

namespace vantrel::tools::upscale {
namespace {

TEST(ChunkedMapThreads, WorkersAndChunkLengths) {
    // Zero asks for the default of four workers; other counts are taken as given.
    EXPECT_EQ(workers_for(0), 4u);
    EXPECT_EQ(workers_for(1), 1u);
    EXPECT_EQ(workers_for(12), 12u);
    struct Case { std::size_t n, workers, chunk; };
    // The length is the item count divided by the workers, rounded up and at least 1: 9 items over
    // 4 workers give 3. Zero workers count as one.
    const Case cases[] = {{0, 4, 1}, {1, 4, 1}, {4, 4, 1}, {5, 4, 2}, {8, 4, 2}, {9, 4, 3}, {100, 1, 100}, {3, 0, 3}};
    for (const auto& c : cases) EXPECT_EQ(chunk_length(c.n, c.workers), c.chunk) << c.n << "/" << c.workers;
}

TEST(ChunkedMapThreads, KeepsItemOrderAndRunsEachChunkOnItsOwnThread) {
    for (const std::size_t workers : {1u, 3u, 4u, 7u, 64u}) {
        std::vector<int> items(50);
        for (int i = 0; i < 50; ++i) items[static_cast<std::size_t>(i)] = i * 3;
        std::mutex lock;
        std::set<std::thread::id> threads;
        const auto out = chunked_map(items, [&](const int& v) {
            {
                const std::lock_guard guard(lock);
                // The workers share this set, hence the lock. Counting distinct ids works because
                // an id can be reused only after its thread has ended.
                threads.insert(std::this_thread::get_id());
            }
            return std::to_string(v);
        }, workers);
        ASSERT_EQ(out.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(out[i], std::to_string(items[i]));
        const std::size_t chunk = chunk_length(50, workers);
        // Rounds up again: 7 workers give chunks of 8 and so 7 threads, while 64 workers give
        // chunks of 1 and only 50 threads.
        EXPECT_EQ(threads.size(), (50 + chunk - 1) / chunk) << workers;
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

TEST(ChunkedMapThreads, AnEmptyListStartsNoThread) {
    std::atomic<int> calls{0};
    const std::vector<int> none;
    const auto out = chunked_map(none, [&](const int&) { return ++calls; });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(calls.load(), 0);
}

TEST(ChunkedMapThreadsDeathTest, AThrowingWorkerStopsTheProgram) {
    // Runs the death test in a freshly started process, which suits code that creates threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<int> items = {1, 2, 3, 4, 5, 6, 7, 8};
    // With chunks of 2, item 6 throws in the third worker, away from the calling thread.
    EXPECT_DEATH(chunked_map(items, [](const int& v) {
        if (v == 6) throw std::runtime_error("broken");
        return v;
    }, 4), "worker panicked");
}

}  // namespace
}  // namespace vantrel::tools::upscale
