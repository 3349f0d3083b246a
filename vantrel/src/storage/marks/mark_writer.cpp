/*
 * Saves each issue mark on its own thread and brings the outcome back to the thread that owns the
 * MarkWriters. start() launches save_issue_mark(), whose messages and notice gather in a shared
 * Result. collect() hands over the writers that have finished and leaves the others running, while
 * finish() waits for all of them. The atomic done flag tells collect() which writers it can join
 * without a long wait.
 */
#include "vantrel/storage/marks/mark_writer.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

namespace vantrel {

MarkWriters& MarkWriters::operator=(MarkWriters&& other) noexcept {
    if (this != &other) {
        // The old threads must be joined first, because destroying a joinable std::thread ends the
        // program. Their text is still written, but with an empty callback their notices are
        // dropped.
        finish({});
        writers_ = std::move(other.writers_);
    }
    return *this;
}

MarkWriters::~MarkWriters() { finish({}); }

void MarkWriters::start(IssueMark mark, MarkData data, std::optional<Fonts> fonts, std::string notice_text,
                        std::ostream* err) {
    auto result = std::make_shared<Result>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([mark = std::move(mark), data = std::move(data), fonts = std::move(fonts),
                            text = std::move(notice_text), result, done] {
            std::ostringstream said;
            try {
                // The notice is drawn here and shown by the game's thread once collected.
                const NoticeTarget target{fonts ? *fonts : Fonts(), [&](const NoticeImage& picture, double seconds) {
                                              result->notice = Notice{picture, seconds};
                                          }};
                if (auto saved = save_issue_mark(mark, data, fonts ? &target : nullptr, text, said); !saved)
                    said << fmt::format("mark {}: {}\n", mark.number, saved.error().short_form());
            } catch (const std::exception& e) {
                said << fmt::format("mark {}: {}\n", mark.number, e.what());
            } catch (...) {
                said << fmt::format("mark {}: unknown failure\n", mark.number);
            }
            // Result needs no lock: this thread fills it, and hand_over() reads it only after the
            // join.
            result->said = said.str();
            done->store(true, std::memory_order_release);
        });
        writers_.push_back({std::move(thread), std::move(result), std::move(done), err});
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

void MarkWriters::hand_over(Writer& w, const std::function<void(const Notice&)>& show) {
    if (w.thread.joinable()) w.thread.join();
    // A non-null err is used only now, so the stream given to start() must live until its writer
    // is handed over.
    std::ostream& err = w.err ? *w.err : std::cerr;
    err << w.result->said;
    if (w.result->notice && show) show(*w.result->notice);
}

void MarkWriters::collect(const std::function<void(const Notice&)>& show) {
    std::vector<Writer> running;
    for (Writer& w : writers_) {
        if (w.done->load(std::memory_order_acquire)) hand_over(w, show);
        else running.push_back(std::move(w));
    }
    writers_ = std::move(running);
}

void MarkWriters::finish(const std::function<void(const Notice&)>& show) {
    for (Writer& w : writers_) hand_over(w, show);
    writers_.clear();
}

}  // namespace vantrel
