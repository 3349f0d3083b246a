/*
 * Encodes screenshots as PNG and writes them on background threads, so the caller waits for
 * neither step. Each start() first joins the threads that have finished and then launches a new
 * one, while join_all() waits for every thread on destruction or move assignment. Failures go to
 * the shared say_ callback and not back to the caller.
 */
#include "vantrel/storage/marks/screenshot_writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/base/files.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/storage/marks/marks.hpp"

namespace vantrel {

// An empty callback is replaced by one that writes to std::cerr, so the threads can call it
// unchecked. They call it directly and perhaps at the same time, so it must allow that.
ScreenshotWriters::ScreenshotWriters(Say say)
    : say_(std::make_shared<const Say>(say ? std::move(say) : Say([](const std::string& line) { std::cerr << line; }))) {}

ScreenshotWriters& ScreenshotWriters::operator=(ScreenshotWriters&& other) noexcept {
    if (this != &other) {
        // Joining comes first because replacing a vector that still holds joinable threads would
        // end the program.
        join_all();
        writers_ = std::move(other.writers_);
        say_ = std::move(other.say_);
    }
    return *this;
}

ScreenshotWriters::~ScreenshotWriters() { join_all(); }

void ScreenshotWriters::join_all() {
    for (Writer& w : writers_)
        if (w.thread.joinable()) w.thread.join();
    writers_.clear();
}

void ScreenshotWriters::start(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                              std::filesystem::path path) {
    // A finished thread only waits for its join.
    std::vector<Writer> running;
    for (Writer& w : writers_) {
        if (w.done->load(std::memory_order_acquire)) {
            if (w.thread.joinable()) w.thread.join();
        } else {
            running.push_back(std::move(w));
        }
    }
    writers_ = std::move(running);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The thread owns the pixels and the path and shares say_, so it uses nothing of this
        // object, which may be moved meanwhile. The target folder must exist by the time of the
        // write, or write_mark_file() fails.
        std::thread thread([rgba = std::move(rgba), width, height, path = std::move(path), done, say = say_] {
            try {
                const std::vector<std::uint8_t> png = encode_png(width, height, rgba);
                if (auto written = write_mark_file(path, png); !written)
                    (*say)(fmt::format("mark: writing {}: {}\n", path_text(path), written.error().short_form()));
            } catch (const std::exception& e) {
                (*say)(fmt::format("mark: writing {}: {}\n", path_text(path), e.what()));
            } catch (...) {
                (*say)(fmt::format("mark: writing {}: unknown failure\n", path_text(path)));
            }
            // Set last on every route, failures included; otherwise start() would keep the
            // finished thread in its list.
            done->store(true, std::memory_order_release);
        });
        writers_.push_back({std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

}  // namespace vantrel
