/*
 * Checks the parallel map from its chunk plan to its assembled output. A plan sets the chunk size
 * and worker count, or leaves the work to the caller; workers claim chunks, and their pieces are
 * joined and put back in chunk order. The thread count is injected per scope, so the results do
 * not hang on the machine's processors. An element that throws on a worker ends the program.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/par/map.hpp"

namespace vantrel::par {
namespace {

TEST(ParMap, CutsChunksByThreadsAndMinimum) {
    // The expected plans list chunk size, chunk count, workers and whether the caller maps alone.
    // The size is the length divided by four times the threads, rounded up, then raised to the
    // minimum and to at least 1. So 33 items on 8 threads give ⌈33 ÷ 32⌉ = 2 and 17 chunks.
    struct Case { std::size_t len, min_chunk, threads; ChunkPlan plan; };
    const Case cases[] = {
        // ⌈10 ÷ 32⌉ = 1: ten chunks, eight workers.
        {10, 1, 8, {1, 10, 8, false}},
        // ⌈100 ÷ 16⌉ = 7 raised to 8: 13 chunks, the last of 4.
        {100, 8, 4, {8, 13, 4, false}},
        // The minimum bounds the chunk count, and so the workers: 2, not 8.
        {100, 64, 8, {64, 2, 2, false}},
        // One chunk holds everything, or one processor: the caller maps alone.
        {64, 64, 8, {64, 0, 0, true}},
        {5, 8, 8, {8, 0, 0, true}},
        {1000, 1, 1, {250, 0, 0, true}},
        {0, 0, 8, {1, 0, 0, true}},
        {33, 0, 8, {2, 17, 8, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plan_chunks(c.len, c.min_chunk, c.threads), c.plan)
            << c.len << " items, min " << c.min_chunk << ", " << c.threads << " threads";
}

TEST(ParMap, EqualsTheSequentialMapForAnyThreadCount) {
    std::mt19937 rng(12);
    for (std::size_t threads : {1u, 2u, 3u, 8u, 17u}) {
        ScopedParallelism scoped(threads);
        for (int round = 0; round < 6; ++round) {
            const std::size_t len = rng() % 3000;
            // The minimum can be 0, which must work like 1, and the length above can be 0 as well.
            const std::size_t min_chunk = rng() % 40;
            std::vector<std::uint32_t> items(len);
            for (auto& v : items) v = static_cast<std::uint32_t>(rng());
            const auto f = [](const std::uint32_t& v) { return std::to_string(v * 2654435761u); };
            std::vector<std::string> expected;
            for (auto v : items) expected.push_back(f(v));
            EXPECT_EQ(map(items, min_chunk, f), expected) << threads << " threads, " << len << " items";
        }
        const auto squares = map_range(1000, 3, [](std::size_t i) { return i * i; });
        ASSERT_EQ(squares.size(), 1000u);
        for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);
    }
}

// Records the threads the element function ran on.
struct ThreadLog {
    // The workers note their ids at the same time, so the set needs a lock.
    std::mutex m;
    std::set<std::thread::id> ids;
    void note() {
        std::lock_guard lock(m);
        ids.insert(std::this_thread::get_id());
    }
};

TEST(ParMap, SmallInputsRunOnTheCallerAndLargeOnesOnlyOnWorkers) {
    ScopedParallelism scoped(8);
    const auto caller = std::this_thread::get_id();
    {
        ThreadLog log;
        // Eight items with a minimum of eight make a single chunk, which stays on the caller.
        const auto out = map_range(8, 8, [&](std::size_t i) { log.note(); return i; });
        EXPECT_EQ(out.size(), 8u);
        EXPECT_EQ(log.ids, std::set<std::thread::id>{caller});
    }
    {
        ThreadLog log;
        EXPECT_TRUE(map_range(0, 1, [&](std::size_t i) { log.note(); return i; }).empty());
        EXPECT_TRUE(log.ids.empty());
    }
    {
        ThreadLog log;
        // Here ⌈400 ÷ 32⌉ = 13 gives 31 chunks for 8 workers. Fewer than 8 ids may turn up, since
        // a fast worker can claim chunks before another starts.
        const auto out = map_range(400, 1, [&](std::size_t i) { log.note(); return i; });
        EXPECT_EQ(out.size(), 400u);
        EXPECT_EQ(log.ids.count(caller), 0u) << "the caller does no element work";
        EXPECT_LE(log.ids.size(), 8u);
    }
    {
        // A ScopedParallelism touches only its own thread's maps.
        ScopedParallelism one(1);
        // The inner scope overrides the outer 8, so even 400 items stay on the caller.
        ThreadLog log;
        map_range(400, 1, [&](std::size_t i) { log.note(); return i; });
        EXPECT_EQ(log.ids, std::set<std::thread::id>{caller});
    }
}

TEST(ParMap, JoinsPiecesInWorkerOrderAndAssemblesInChunkOrder) {
    // Two workers that claimed alternating chunks, and one that claimed none.
    std::vector<Worker<int>> workers(3);
    // Each thread writes to its own element of the vector through a reference, so the vector must
    // not be resized while they run.
    workers[0].thread = std::thread([&w = workers[0]] { w.pieces = {{0, {0, 1}}, {2, {4, 5}}}; });
    workers[1].thread = std::thread([&w = workers[1]] { w.pieces = {{1, {2, 3}}, {3, {6}}}; });
    workers[2].thread = std::thread([] {});
    auto pieces = join_pieces(std::span<Worker<int>>(workers));
    std::vector<std::size_t> order;
    for (const auto& p : pieces) order.push_back(p.chunk);
    // Joining goes worker by worker, so the chunks 0 and 2 of the first come before 1 and 3 of the
    // second. Only assemble sorts them out, by chunk number.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 2, 1, 3}));
    EXPECT_EQ(assemble(std::move(pieces), 7), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(ParMapDeathTest, AFailingElementEndsTheProgramWithWorkerThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        ScopedParallelism scoped(4);
        map_range(100, 1, [](std::size_t i) {
            // With 4 threads the chunks hold ⌈100 ÷ 16⌉ = 7 items, so element 57 falls in the
            // ninth chunk, 56 to 62, and throws on a worker rather than on the caller.
            if (i == 57) throw std::runtime_error("element 57 is broken");
            return i;
        });
    };
    EXPECT_DEATH(run(), "worker thread: element 57 is broken");
}

}  // namespace
}  // namespace vantrel::par
