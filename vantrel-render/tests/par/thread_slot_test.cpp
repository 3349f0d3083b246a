// The per-thread object: one for each thread, alive while its thread uses it, and destroyed
// with its contents intact when the thread ends.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/par/thread_slot.hpp"

namespace vantrel::par {
namespace {

std::atomic<int> slot_test_destroyed{0};
std::atomic<int> slot_test_damaged{0};

// Holds a pattern on its own storage and on the heap; checks both when destroyed, after
// filling the heap's free blocks of its sizes, so that storage freed before the destructor
// shows up as a damaged pattern instead of going unnoticed.
struct SlotTestProbe {
    static constexpr std::uint64_t kPattern = 0x5107'7e57'c0ff'ee00u;
    std::uint64_t mark = kPattern;
    std::vector<std::uint64_t> items = std::vector<std::uint64_t>(8, kPattern);
    int thread = -1;

    ~SlotTestProbe() {
        std::vector<void*> filler;
        for (int i = 0; i < 64; ++i)
            for (std::size_t size : {sizeof(SlotTestProbe), sizeof(SlotTestProbe) + 16, 8 * sizeof(std::uint64_t)}) {
                void* p = std::malloc(size);
                if (p == nullptr) continue;
                std::memset(p, 0xee, size);
                filler.push_back(p);
            }
        bool intact = mark == kPattern && items.size() == 8;
        for (std::uint64_t v : items) intact = intact && v == kPattern;
        for (void* p : filler) std::free(p);
        if (!intact) slot_test_damaged.fetch_add(1);
        slot_test_destroyed.fetch_add(1);
    }
};

TEST(ThreadSlot, EachThreadHasItsOwnObjectDestroyedIntactWhenTheThreadEnds) {
    slot_test_destroyed = 0;
    slot_test_damaged = 0;
    constexpr int kThreads = 6;
    std::atomic<int> wrong{0};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                SlotTestProbe& mine = ThreadSlot<SlotTestProbe>::get();
                if (mine.thread != -1) wrong.fetch_add(1);  // made afresh for every thread
                mine.thread = t;
                if (&ThreadSlot<SlotTestProbe>::get() != &mine) wrong.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(slot_test_destroyed.load(), kThreads * (round + 1));
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(slot_test_damaged.load(), 0);
    // The calling thread's own is another, kept while the thread lives.
    SlotTestProbe& main_probe = ThreadSlot<SlotTestProbe>::get();
    main_probe.thread = 99;
    EXPECT_EQ(ThreadSlot<SlotTestProbe>::get().thread, 99);
    EXPECT_EQ(slot_test_destroyed.load(), 3 * kThreads);
}

}  // namespace
}  // namespace vantrel::par
