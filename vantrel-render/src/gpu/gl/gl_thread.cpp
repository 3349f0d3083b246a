/*
 * Runs a worker thread that owns the current context and drains a queue of jobs in first-in,
 * first-out order. `start` blocks until `loop` reports how its setup went, and later callers hand
 * over items through `post` or `run_and_wait`. One mutex guards the queue, the stop flag, the kept
 * failures and the waiters' result slots; `wake_` signals the worker, `done_` the threads waiting
 * on it.
 */
#include "gpu/gl/gl_thread.hpp"

#include <fmt/format.h>

#include <exception>

namespace vantrel::gpu::gl {

std::expected<std::unique_ptr<GlThread>, Error> GlThread::start(std::shared_ptr<GlContext> context) {
    std::unique_ptr<GlThread> t(new GlThread(std::move(context)));
    // These locals live on the starting thread's stack and the worker writes them by reference.
    // That holds because `loop` last touches them under the mutex before `started` is seen, and
    // this function cannot return earlier.
    std::string start_error;
    bool started = false;
    t->worker_ = std::thread([self = t.get(), &start_error, &started] { self->loop(start_error, started); });
    {
        std::unique_lock lock(t->mutex_);
        t->done_.wait(lock, [&] { return started; });
    }
    if (!start_error.empty()) {
        // Joined here, so the destructor then finds nothing joinable.
        t->worker_.join();
        return std::unexpected(Error(start_error));
    }
    return t;
}

void GlThread::loop(std::string& start_error, bool& started) {
    std::string error;
    try {
        if (auto current = context_->make_current(true); !current)
            error = "making the OpenGL context current: " + current.error().short_form();
        else if (std::string missing = load_functions(*context_, gl_); !missing.empty())
            error = fmt::format("the OpenGL driver lacks {}", missing);
    } catch (const std::exception& e) {
        error = fmt::format("starting the OpenGL thread: {}", e.what());
    }
    {
        std::lock_guard lock(mutex_);
        start_error = error;
        started = true;
    }
    done_.notify_all();
    if (!error.empty()) {
        (void)context_->make_current(false);
        return;
    }
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            // Stopping alone does not end the loop: the break needs an empty queue, so jobs queued
            // before destruction still run.
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;  // stopping, with nothing left to run
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        std::string failure;
        try {
            item.job(gl_);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "an unknown exception";
        }
        // The job (and what it holds) goes here, before the caller learns it has run.
        item.job = nullptr;
        {
            // The waiter's slots are on its own stack and may vanish once it sees `finished`, so
            // both are written under the lock, the message first.
            std::lock_guard lock(mutex_);
            if (item.finished) {
                *item.failure = std::move(failure);
                *item.finished = true;
            } else if (!failure.empty()) {
                failures_.push_back(std::move(failure));
            }
        }
        if (item.finished) done_.notify_all();
    }
    try {
        (void)context_->make_current(false);
    } catch (...) {
        // Released or not, the thread ends here.
    }
}

GlThread::~GlThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void GlThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), nullptr, nullptr});
    }
    wake_.notify_one();
}

std::string GlThread::run_and_wait(Job job) {
    std::string failure;
    if (on_thread()) {
        // A job that asks for more work waits for nothing: it runs here, before the queue.
        try {
            job(gl_);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "an unknown exception";
        }
        return failure;
    }
    // Waiting on the worker itself would deadlock, which is why that case returned above. From
    // here the queued item points at these two locals, so the function must not leave before
    // `finished` is set.
    bool finished = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(job), &failure, &finished});
    }
    wake_.notify_one();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished; });
    return failure;
}

std::string GlThread::fmt_failure(const std::string& what) {
    return fmt::format("the OpenGL thread's job failed: {}", what.empty() ? "no result" : what);
}

std::vector<std::string> GlThread::take_failures() {
    std::lock_guard lock(mutex_);
    return std::exchange(failures_, {});
}

}  // namespace vantrel::gpu::gl
