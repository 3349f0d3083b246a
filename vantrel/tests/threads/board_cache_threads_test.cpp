/*
 * Checks that two threads asking a BoardCache for one key share a single build: the callback
 * counts its runs and sleeps, and both callers must end up with the same pointer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "vantrel/hud/stage_texts.hpp"

namespace vantrel::hud {
namespace {

TEST(BoardCacheThreads, TwoThreadsAskingForOneBoardBuildItOnce) {
    BoardCache cache;
    const BoardKey key{{2, 3}, 4, 5, {{0, "Kanda"}}};
    std::atomic<int> builds{0};
    const auto build = [&] {
        ++builds;
        // Long enough that the other thread arrives while this one builds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        board_en::BoardEn b;
        b.names[0] = {"Kanda", "Kanda", 5, 5};
        return b;
    };
    std::shared_ptr<const board_en::BoardEn> a, b;
    std::thread first([&] { a = cache.get(key, build); });
    std::thread second([&] { b = cache.get(key, build); });
    // Both joins come before the checks, so the threads' writes to a and b are finished before
    // they are read.
    first.join();
    second.join();
    EXPECT_EQ(builds.load(), 1);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->names.at(0).name, "Kanda");
}

}  // namespace
}  // namespace vantrel::hud
