#pragma once
// `vantrel pad`: setting up and testing controllers without starting the game.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "vantrel/base/error.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/gamepad/pad_slot.hpp"

namespace vantrel::input {

// What the command takes from the world, so that a test can run it in-process: the gamepad
// library and the clock its waits go through.
struct PadCommandIo {
    gamepad::PadOpener open = platform::open_sdl_pads;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> wait;  // sleeps when empty
};

// A raw code (kind << 16 | code) by its Linux input event name, else "0x" and hexadecimal.
std::string pad_code_name(std::uint32_t raw);

// `args` are the words after `pad`. Prints to standard output.
std::expected<void, Error> pad_command(const PeImage& image, std::span<const std::string> args,
                                       const PadCommandIo& io = {});

}  // namespace vantrel::input
