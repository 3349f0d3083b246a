#pragma once
// `vantrel pad`: setting up and testing controllers without starting the game.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/input/gamepad/pad_slot.hpp"

namespace vantrel::input {

// Lines of input handed from a reader thread to the command; each line is one Enter.
class LineChannel {
public:
    void push(std::string line);
    // No more lines; `error` when the reader failed rather than met the end.
    void close(std::optional<std::string> error = std::nullopt);

    struct Taken {
        std::optional<std::string> line;
        bool closed = false;  // set only once every line has been taken
        std::optional<std::string> error;
    };
    // Never blocks.
    Taken take();

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
    bool closed_ = false;
    std::optional<std::string> error_;
};

// The lines of standard input, read by one detached thread started on the first call; later
// calls share it. The thread may still sit in a blocking read when the command returns, which
// is why it is detached and owns its share of the channel.
std::shared_ptr<LineChannel> standard_input_lines();

// What the command takes from the world, so that a test can run it in-process: the gamepad
// library, the clock its waits go through, the lines of input, whether Ctrl+C or a SIGTERM
// came (asked every tick and every wait), and for the interactive subcommands a call at the
// start of every 33 ms tick and a limit to monitor's ticks.
struct PadCommandIo {
    gamepad::PadOpener open = platform::open_sdl_pads;
    std::function<bool()> interrupted = platform::quit_requested;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> wait;  // sleeps when empty
    std::function<std::shared_ptr<LineChannel>()> lines = standard_input_lines;
    std::function<void(std::uint64_t tick)> tick;
    std::optional<std::uint64_t> monitor_ticks;  // runs until interrupted when empty
};

// A raw code (kind << 16 | code) by its Linux input event name, else "0x" and hexadecimal.
std::string pad_code_name(std::uint32_t raw);

// `args` are the words after `pad`. Prints to standard output.
std::expected<void, Error> pad_command(const PeImage& image, std::span<const std::string> args,
                                       const PadCommandIo& io = {});

}  // namespace vantrel::input
