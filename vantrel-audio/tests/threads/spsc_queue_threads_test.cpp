#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "vantrel/audio/spsc_queue.hpp"

namespace vantrel::audio {
namespace {

// The producer pushes in bursts while the consumer drains whatever is there; every value must
// come out once, in order, whatever the interleaving. Nodes passed by the consumer are used
// again by the producer, which is where a missing barrier would show.
TEST(SpscQueueThreads, EveryValueArrivesOnceInOrder) {
    constexpr std::uint64_t kCount = 200000;
    SpscQueue<std::uint64_t> words;
    SpscQueue<std::shared_ptr<const std::uint64_t>> boxes;
    std::vector<std::uint64_t> got_words;
    std::vector<std::uint64_t> got_boxes;
    got_words.reserve(kCount);
    got_boxes.reserve(kCount);
    std::thread consumer([&] {
        std::uint64_t w = 0;
        std::shared_ptr<const std::uint64_t> b;
        while (got_words.size() < kCount || got_boxes.size() < kCount) {
            while (words.pop(w)) got_words.push_back(w);
            while (boxes.pop(b)) got_boxes.push_back(*b);
        }
    });
    for (std::uint64_t i = 0; i < kCount; ++i) {
        words.push(i);
        boxes.push(std::make_shared<const std::uint64_t>(i * 3));
        if (i % 1000 == 0) std::this_thread::yield();
    }
    consumer.join();
    ASSERT_EQ(got_words.size(), kCount);
    ASSERT_EQ(got_boxes.size(), kCount);
    for (std::uint64_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(got_words[i], i);
        ASSERT_EQ(got_boxes[i], i * 3);
    }
    std::uint64_t w = 0;
    EXPECT_FALSE(words.pop(w));
}

}  // namespace
}  // namespace vantrel::audio
