/*
 * Runs file writes and other jobs on one background thread, in the order they were handed over.
 * The free functions pass work to a single process-wide Writer, which also remembers the newest
 * unwritten bytes of each target so that a reader needn't wait for the disk. WritesBehind sits on
 * top for one owner: its jobs leave their outcomes in a shared state, and the owner prints and
 * returns them from its own thread through collect() or finish(). The one-thread order is what
 * lets a write's result be read by the job queued after it.
 */
#include "vantrel/storage/save/write_behind.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "vantrel/base/atomic_write.hpp"

namespace vantrel {

namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class Writer {
public:
    // Queued work is not dropped: work() returns only once the queue is empty, so the join lasts
    // until the last job is done.
    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed) {
        Job job;
        job.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
        job.target = std::move(target);
        job.failed = std::move(failed);
        enqueue(std::move(job));
    }

    void post(std::function<void()> run) {
        Job job;
        job.run = std::move(run);
        enqueue(std::move(job));
    }

    // An empty queue is not enough, because the job being run has already left it; `busy_` covers
    // that one. A job must not call this, since it would wait for itself.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    // Returns a copy of bytes still queued or being written. After the attempt, successful or not,
    // the answer is none and the file on disk is the one to read.
    std::optional<std::vector<std::uint8_t>> newest(const std::filesystem::path& target) {
        const std::lock_guard lock(mutex_);
        const auto it = unwritten_.find(target);
        if (it == unwritten_.end()) return std::nullopt;
        return *it->second;
    }

private:
    struct Job {
        std::filesystem::path target;
        Bytes bytes;  // null for a job that runs `run`
        std::function<void(Error)> failed;
        std::function<void()> run;
    };

    void enqueue(Job job) {
        {
            const std::lock_guard lock(mutex_);
            if (job.bytes) unwritten_[job.target] = job.bytes;
            queue_.push_back(std::move(job));
            // The thread starts with the first job. It is created under the lock, so two callers
            // can't both start one; work() then blocks on the mutex until this block ends.
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { work(); });
                } catch (const std::system_error&) {
                    std::fputs("failed to spawn thread\n", stderr);
                    std::abort();
                }
            }
        }
        wake_.notify_all();
    }

    static void perform(Job& job) {
        // A job has either `run` or bytes, never both, as the two post() overloads build them.
        if (job.run) return job.run();
        if (auto written = write_atomically(job.target, *job.bytes); !written && job.failed)
            job.failed(std::move(written.error()));
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with everything written
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock that took the job off the queue, so wait() can't see an
            // empty queue and an idle thread in between.
            busy_ = true;
            // The job runs unlocked, so callers can go on queueing during a slow write. Failure
            // callbacks therefore run on this thread without the mutex.
            lock.unlock();
            // An exception leaving a thread's function would end the process. It is turned into
            // the job's failure here; a `run` job has no failure callback, so its exception is
            // dropped.
            try {
                perform(job);
            } catch (const std::exception& e) {
                if (job.failed) job.failed(Error(e.what()));
            } catch (...) {
                if (job.failed) job.failed(Error("unknown failure"));
            }
            lock.lock();
            // A newer image of the same file handed over meanwhile stays the one to read.
            if (job.bytes)
                if (const auto it = unwritten_.find(job.target); it != unwritten_.end() && it->second == job.bytes)
                    unwritten_.erase(it);
            busy_ = false;
            if (queue_.empty()) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> queue_;
    // Shares the bytes with the queued job, and the pointer tells images of one target apart. With
    // A and then B queued for the same file the entry holds B; finishing A finds another pointer
    // and leaves it.
    std::map<std::filesystem::path, Bytes> unwritten_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// Built on first use and destroyed at normal program exit, where its destructor finishes the
// queue.
Writer& writer() {
    static Writer w;
    return w;
}

}  // namespace

void write_behind(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed) {
    writer().post(std::move(target), std::move(bytes), std::move(failed));
}

void run_behind(std::function<void()> job) { writer().post(std::move(job)); }

void wait_for_writes_behind() { writer().wait(); }

std::optional<std::vector<std::uint8_t>> bytes_behind(const std::filesystem::path& target) {
    return writer().newest(target);
}

// --- one owner's writes and what they said ---------------------------------------------------

struct WritesBehind::Shared {
    // `err` is a plain pointer and is used only when the outcome is printed, so a stream given to
    // post() must live until then.
    struct Finished {
        Outcome outcome;
        std::ostream* err = nullptr;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Finished> finished;
    // Everything is done when `finished.size()` equals this. With 3 posted and 2 finished,
    // collect() takes the 2 and leaves 1 posted; the last job then makes it 1 and 1.
    std::size_t posted = 0;  // handed over and not yet collected
};

WritesBehind::WritesBehind() : shared_(std::make_shared<Shared>()) {}

WritesBehind& WritesBehind::operator=(WritesBehind&& other) noexcept {
    if (this != &other) {
        // The old jobs are waited for and their messages printed before their state is let go. A
        // fatal error among them is dropped, as an assignment can't return it.
        if (shared_) (void)finish();
        shared_ = std::move(other.shared_);
    }
    return *this;
}

WritesBehind::~WritesBehind() {
    if (!shared_) return;
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [this] { return shared_->finished.size() == shared_->posted; });
    for (Shared::Finished& f : shared_->finished) {
        // Nobody is left to end the game with it: it is said like the rest.
        if (f.outcome.fatal) f.outcome.said += f.outcome.fatal->short_form() + "\n";
        std::ostream& err = f.err ? *f.err : std::cerr;
        err << f.outcome.said << std::flush;
    }
}

void WritesBehind::post(std::function<Outcome()> job, std::ostream* err) {
    // A moved-from object has no state; posting to it gives it a new one.
    if (!shared_) shared_ = std::make_shared<Shared>();
    {
        const std::lock_guard lock(shared_->mutex);
        ++shared_->posted;
    }
    // The job holds its own reference to the state, so it doesn't depend on this object, which may
    // be moved while the job is queued.
    run_behind([shared = shared_, job = std::move(job), err] {
        Outcome outcome;
        try {
            // An exception becomes a fatal outcome. Without that nothing would be added to
            // `finished`, and finish() and the destructor would wait forever.
            outcome = job();
        } catch (const std::exception& e) {
            outcome.fatal = Error(e.what());
        } catch (...) {
            outcome.fatal = Error("unknown failure");
        }
        {
            const std::lock_guard lock(shared->mutex);
            shared->finished.push_back({std::move(outcome), err});
        }
        shared->changed.notify_all();
    });
}

void WritesBehind::write(std::filesystem::path target, std::vector<std::uint8_t> bytes,
                         std::function<Outcome(std::expected<void, Error>)> outcome, std::ostream* err) {
    // Both run on the writing thread, the write first: the failure needs no lock.
    auto failure = std::make_shared<std::optional<Error>>();
    write_behind(std::move(target), std::move(bytes), [failure](Error e) { *failure = std::move(e); });
    post(
        [failure, outcome = std::move(outcome)] {
            if (*failure) return outcome(std::unexpected(std::move(**failure)));
            return outcome({});
        },
        err);
}

// Doesn't wait: it takes what has finished so far. Messages are printed outside the lock so that a
// slow stream can't hold up the writing thread. Each message is printed, but only the first fatal
// error is returned.
std::expected<void, Error> WritesBehind::collect() {
    if (!shared_) return {};
    std::deque<Shared::Finished> finished;
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->finished.empty()) return {};
        finished.swap(shared_->finished);
        shared_->posted -= finished.size();
    }
    std::optional<Error> fatal;
    for (Shared::Finished& f : finished) {
        std::ostream& err = f.err ? *f.err : std::cerr;
        err << f.outcome.said << std::flush;
        if (f.outcome.fatal && !fatal) fatal = std::move(f.outcome.fatal);
    }
    if (fatal) return std::unexpected(std::move(*fatal));
    return {};
}

std::expected<void, Error> WritesBehind::finish() {
    if (!shared_) return {};
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return shared_->finished.size() == shared_->posted; });
    }
    return collect();
}

// Counts finished jobs too until they are collected, so it falls only through collect() or
// finish().
std::size_t WritesBehind::pending() const {
    if (!shared_) return 0;
    const std::lock_guard lock(shared_->mutex);
    return shared_->posted;
}

}  // namespace vantrel
