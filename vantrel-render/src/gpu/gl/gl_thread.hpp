#pragma once
// The one thread an OpenGL context is current on. Every GL call of a device runs there, in the
// order it was handed over: `post` queues work and returns at once, `call` waits for its result.
// A job that throws ends only that job (its message is kept for the device to report); the
// thread is joined when the object goes, after every queued job has run.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "gpu/gl/gl_functions.hpp"
#include "vantrel/base/error.hpp"
#include "vantrel/gpu/gl_context.hpp"

namespace vantrel::gpu::gl {

class GlThread {
public:
    using Job = std::function<void(Functions&)>;

    // Starts the thread, makes the context current there and loads the entry points.
    static std::expected<std::unique_ptr<GlThread>, Error> start(std::shared_ptr<GlContext> context);
    ~GlThread();
    GlThread(const GlThread&) = delete;
    GlThread& operator=(const GlThread&) = delete;

    void post(Job job);

    // Runs `f(gl)` on the thread and gives its result, a std::expected<T, Error>; a job that
    // throws gives an error value.
    template <class F>
    auto call(F&& f) -> std::invoke_result_t<F&, Functions&> {
        using R = std::invoke_result_t<F&, Functions&>;
        std::optional<R> result;
        std::string failure = run_and_wait([&](Functions& gl) { result.emplace(f(gl)); });
        if (!result) return R(std::unexpected(Error(fmt_failure(failure))));
        return std::move(*result);
    }

    // The messages of posted jobs that threw, since the last time they were taken.
    std::vector<std::string> take_failures();

    GlContext& context() { return *context_; }
    bool on_thread() const { return std::this_thread::get_id() == worker_.get_id(); }

private:
    explicit GlThread(std::shared_ptr<GlContext> context) : context_(std::move(context)) {}
    void loop(std::string& start_error, bool& started);
    // The job's failure message, empty when it ran through.
    std::string run_and_wait(Job job);
    static std::string fmt_failure(const std::string& what);

    std::shared_ptr<GlContext> context_;
    Functions gl_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    struct Item {
        Job job;
        std::string* failure = nullptr;  // a waiting caller's, for `call`
        bool* finished = nullptr;
    };
    std::deque<Item> queue_;
    bool stopping_ = false;
    std::vector<std::string> failures_;
    std::thread worker_;
};

}  // namespace vantrel::gpu::gl
