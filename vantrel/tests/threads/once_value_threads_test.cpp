/*
 * Checks that a lazily filled cell runs its computation once and keeps the outcome, whether a
 * value or an error. Eight threads race on one cell, then eight more ask for the board picture,
 * where equal pointers show that they all got the same object. Each thread writes its own array
 * slot, so the slots need no lock, and the main thread reads them only after the joins.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "vantrel/window/logo/logo.hpp"
#include "vantrel/window/once_value.hpp"

namespace vantrel::window {
namespace {

TEST(OnceValueThreads, EightRacingThreadsComputeOnceAndAFailureStays) {
    OnceValue<int> cell;
    std::atomic<int> computed{0};
    std::array<int, 8> seen{};
    {
        std::array<std::thread, 8> threads;
        for (std::size_t i = 0; i < threads.size(); ++i)
            threads[i] = std::thread([&, i] {
                const auto& v = cell.get([&]() -> std::expected<int, std::string> {
                    ++computed;
                    // Holds the first computation open so that the other threads arrive while it
                    // is still running, not after it.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return 42;
                });
                seen[i] = v ? *v : -1;
            });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(computed.load(), 1);
    for (int v : seen) EXPECT_EQ(v, 42);

    OnceValue<int> failing;
    int attempts = 0;
    const auto fail = [&]() -> std::expected<int, std::string> {
        ++attempts;
        return std::unexpected(std::string("no Vulkan device found"));
    };
    EXPECT_EQ(failing.get(fail).error(), "no Vulkan device found");
    EXPECT_EQ(failing.get(fail).error(), "no Vulkan device found");
    EXPECT_EQ(attempts, 1);
}

TEST(OnceValueThreads, TheBoardPictureIsDecodedOnceForEveryThread) {
    std::array<const sprites::Picture*, 8> seen{};
    {
        std::array<std::thread, 8> threads;
        for (std::size_t i = 0; i < threads.size(); ++i)
            threads[i] = std::thread([&, i] { seen[i] = logo::board_picture().get(); });
        for (auto& t : threads) t.join();
    }
    for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->width, 1232u);
}

}  // namespace
}  // namespace vantrel::window
