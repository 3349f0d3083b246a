// The process-wide sinc table asked for by several threads at once, before anyone built it:
// one table, built once, whole for every caller.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include "vantrel/testkit/latch.hpp"
#include <thread>
#include <vector>

#include "vantrel/audio/sinc_table.hpp"

namespace vantrel::audio {
namespace {

TEST(SincTableThreads, ConcurrentFirstCallsShareOneWholeTable) {
    constexpr int kThreads = 8;
    testkit::Latch go(kThreads);
    // Each thread writes only its own slot, so the vectors need no lock. They are read after the
    // inner block ends, where the jthreads join.
    std::vector<const SincTable*> seen(kThreads, nullptr);
    std::vector<std::uint32_t> checksums(kThreads, 0);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Holds every thread until all eight have arrived, so that their first calls fall
                // together.
                go.arrive_and_wait();
                const SincTable& t = sinc_table();
                seen[static_cast<std::size_t>(i)] = &t;
                std::uint32_t sum = 0;
                // Summed inside the thread, so a table handed out half-built would show. The bit
                // pattern is used to compare floats exactly, and unsigned overflow just wraps.
                for (float c : t.coefficients) sum = sum * 31 + std::bit_cast<std::uint32_t>(c);
                checksums[static_cast<std::size_t>(i)] = sum;
            });
    }
    // Built separately from the shared table, as an independent reference.
    const SincTable fresh = build_sinc_table();
    std::uint32_t want = 0;
    for (float c : fresh.coefficients) want = want * 31 + std::bit_cast<std::uint32_t>(c);
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], &sinc_table());
        EXPECT_EQ(checksums[static_cast<std::size_t>(i)], want);
    }
}

}  // namespace
}  // namespace vantrel::audio
