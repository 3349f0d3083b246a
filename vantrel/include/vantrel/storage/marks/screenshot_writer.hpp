#pragma once
// The threads that write issue-mark screenshots: each owns its pixels and its path, encodes them
// as PNG and writes the file; the owner keeps the join handles, lets go of finished ones when it
// starts the next and joins the rest when it is dropped, so that a mark taken just before the
// window closes still leaves a whole file.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {

class ScreenshotWriters {
public:
    using Say = std::function<void(const std::string&)>;
    // `say` receives the failure lines, on the writing thread (empty: standard error).
    explicit ScreenshotWriters(Say say = {});
    ScreenshotWriters(ScreenshotWriters&&) noexcept = default;
    ScreenshotWriters& operator=(ScreenshotWriters&& other) noexcept;
    ~ScreenshotWriters();

    // Drops the handles of finished writers, then starts one for these width × height RGBA
    // pixels. A failed write prints "mark: writing {path}: {error}". A thread that cannot be
    // started stops the program with "failed to spawn thread".
    void start(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
               std::filesystem::path path);
    // The handles held: writers still running, or finished since the last start.
    std::size_t held() const { return writers_.size(); }
    // Waits for every writer.
    void join_all();

private:
    struct Writer {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Writer> writers_;
    std::shared_ptr<const Say> say_;
};

}  // namespace vantrel
