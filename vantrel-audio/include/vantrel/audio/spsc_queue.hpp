#pragma once
// An unbounded queue from one producer thread to one consumer thread, without locks. The
// consumer never allocates, frees or waits: it only moves a value out and advances an index,
// so the audio callback can drain it. The producer allocates a node when none of the nodes
// the consumer has passed can be used again, and frees them all when the queue dies.

#include <atomic>
#include <utility>

namespace vantrel::audio {

template <class T>
class SpscQueue {
public:
    SpscQueue() {
        Node* n = new Node;
        head_ = first_ = passed_ = n;
        tail_.store(n, std::memory_order_relaxed);
    }
    ~SpscQueue() {
        for (Node* n = first_; n != nullptr;) {
            Node* next = n->next.load(std::memory_order_relaxed);
            delete n;
            n = next;
        }
    }
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer side.
    void push(T value) {
        Node* n = spare();
        n->value = std::move(value);
        n->next.store(nullptr, std::memory_order_relaxed);
        head_->next.store(n, std::memory_order_release);
        head_ = n;
    }

    // Consumer side: the oldest value, or false when the queue is empty.
    bool pop(T& out) {
        Node* t = tail_.load(std::memory_order_relaxed);
        Node* n = t->next.load(std::memory_order_acquire);
        if (n == nullptr) return false;
        out = std::move(n->value);
        // From here the producer may take `t` again; `n` is the new dummy.
        tail_.store(n, std::memory_order_release);
        return true;
    }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        T value{};
    };

    // A node the consumer has passed, or a new one.
    Node* spare() {
        if (first_ == passed_) passed_ = tail_.load(std::memory_order_acquire);
        if (first_ != passed_) {
            Node* n = first_;
            first_ = first_->next.load(std::memory_order_relaxed);
            return n;
        }
        return new Node;
    }

    // The consumer's dummy node: every node before it has been taken.
    alignas(64) std::atomic<Node*> tail_;
    // The producer's: the newest node, the oldest one it still owns, and the consumer's dummy
    // as last seen.
    alignas(64) Node* head_;
    Node* first_;
    Node* passed_;
};

}  // namespace vantrel::audio
