#pragma once
// A single-use count-down latch on a mutex and a condition variable. The standard latch waits
// on atomics, which the MinGW run-time of the Windows build implements with a wake-up that can
// be lost (a waiter then sleeps for ever); the tests' threads meet through this one instead.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vantrel::testkit {

class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard lock(mutex_);
        count_ -= n;
        if (count_ <= 0) opened_.notify_all();
    }
    void wait() const {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return count_ <= 0; });
    }
    void arrive_and_wait() {
        count_down();
        wait();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable opened_;
    std::ptrdiff_t count_;
};

}  // namespace vantrel::testkit
