#include "vantrel/storage/save/write_behind.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "vantrel/base/atomic_write.hpp"

namespace vantrel {

namespace {

class Writer {
public:
    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void post(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back({std::move(target), std::move(bytes), std::move(failed)});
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

    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    struct Job {
        std::filesystem::path target;
        std::vector<std::uint8_t> bytes;
        std::function<void(Error)> failed;
    };

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, with everything written
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            try {
                if (auto written = write_atomically(job.target, job.bytes); !written && job.failed)
                    job.failed(std::move(written.error()));
            } catch (const std::exception& e) {
                if (job.failed) job.failed(Error(e.what()));
            } catch (...) {
                if (job.failed) job.failed(Error("unknown failure"));
            }
            lock.lock();
            busy_ = false;
            if (queue_.empty()) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Writer& writer() {
    static Writer w;
    return w;
}

}  // namespace

void write_behind(std::filesystem::path target, std::vector<std::uint8_t> bytes, std::function<void(Error)> failed) {
    writer().post(std::move(target), std::move(bytes), std::move(failed));
}

void wait_for_writes_behind() { writer().wait(); }

}  // namespace vantrel
