#pragma once
// An unbounded first-in-first-out channel between threads. It closes for the receiver when
// the last sender is gone, and sends fail once the receiver is gone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::perf::detail {

template <class T>
class Channel {
public:
    void add_sender() {
        std::lock_guard lock(mutex_);
        ++senders_;
    }
    void drop_sender() {
        std::lock_guard lock(mutex_);
        if (--senders_ == 0) ready_.notify_all();
    }
    bool send(T value) {
        std::unique_lock lock(mutex_);
        if (!receiver_) {
            lock.unlock();  // the value may own another channel's sender; drop it unlocked
            return false;
        }
        queue_.push_back(std::move(value));
        ready_.notify_one();
        return true;
    }
    // Waits for a value; none once the channel is empty and has no sender left.
    std::optional<T> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || senders_ == 0; });
        return pop_locked();
    }
    std::optional<T> try_receive() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }
    void drop_receiver() {
        std::deque<T> left;
        {
            std::lock_guard lock(mutex_);
            receiver_ = false;
            left.swap(queue_);
        }
    }

private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        std::optional<T> v(std::move(queue_.front()));
        queue_.pop_front();
        return v;
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    std::size_t senders_ = 0;
    bool receiver_ = true;
};

// A sending end that counts itself in while it lives.
template <class T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {
        channel_->add_sender();
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }
    bool send(T value) const { return channel_ && channel_->send(std::move(value)); }

private:
    void release() {
        if (channel_) channel_->drop_sender();
        channel_.reset();
    }
    std::shared_ptr<Channel<T>> channel_;
};

}  // namespace vantrel::perf::detail
