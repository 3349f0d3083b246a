#pragma once
// The threads that write issue marks: each takes one mark's record and writes its files in
// their order, each atomically (save_issue_mark), so that the frame that takes a mark never
// waits for the disk to flush them. What a writer has to say (the saved line, or
// "mark {n}: {error}") and the notice it drew wait for the game's thread, which collects them
// at the end of a redraw: the lines go to the caller's error stream, the notice to the window
// that holds the game then. The owner lets go of finished writers as it collects them and
// waits for the rest when it is dropped, their lines then printed and their notices dropped,
// so that a mark taken just before the window closes is still written whole.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/storage/marks/marks.hpp"

namespace vantrel {

class MarkWriters {
public:
    using Fonts = std::function<std::expected<NoticeFont, std::string>()>;
    // A finished mark's notice, for the window.
    struct Notice {
        NoticeImage picture;
        double seconds = 0;
    };

    MarkWriters() = default;
    MarkWriters(MarkWriters&&) noexcept = default;
    MarkWriters& operator=(MarkWriters&& other) noexcept;
    ~MarkWriters();

    // Starts a thread that writes the mark; `fonts`, when given, draws its notice there (none
    // without a window to show it in). `err` receives its lines when collected (null: standard
    // error). A thread that cannot be started stops the program with "failed to spawn thread".
    void start(IssueMark mark, MarkData data, std::optional<Fonts> fonts, std::string notice_text, std::ostream* err);
    // The marks written since the last call, in the order they were started: their lines
    // printed, their notices handed to `show` (which may be empty).
    void collect(const std::function<void(const Notice&)>& show);
    // Waits for every writer, then collects.
    void finish(const std::function<void(const Notice&)>& show);
    // Writers started and not yet collected.
    std::size_t pending() const { return writers_.size(); }

private:
    struct Result {
        std::string said;
        std::optional<Notice> notice;
    };
    struct Writer {
        std::thread thread;
        std::shared_ptr<Result> result;
        std::shared_ptr<std::atomic<bool>> done;
        std::ostream* err = nullptr;
    };
    void hand_over(Writer& w, const std::function<void(const Notice&)>& show);
    std::vector<Writer> writers_;
};

}  // namespace vantrel
