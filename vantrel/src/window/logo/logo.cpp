/*
 * Turns the images embedded in the program into the forms its callers take: a plain RGBA image, a
 * platform window icon or one shared sprite picture. Everything passes through decode, which ends
 * the process when embedded bytes do not decode. An icon that the platform refuses costs just a
 * message and gives an empty result.
 */
#include "vantrel/window/logo/logo.hpp"

#include <cstdio>
#include <cstdlib>
#include <span>

#include "vantrel/embedded/logo_board.hpp"
#include "vantrel/embedded/logo_icon256.hpp"
#include "vantrel/embedded/logo_icon32.hpp"

namespace vantrel::logo {

namespace {

image::RgbaImage decode(std::span<const std::uint8_t> bytes, const char* what) {
    auto picture = image::read_packed_rgba(bytes);
    if (!picture) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
    // The dereferenced result is an lvalue, so without the move the pixels would be copied.
    return std::move(*picture);
}

void say_to_stderr(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

image::RgbaImage board_image() { return decode(embedded::logo_board(), "the embedded board is valid (logo tests)"); }

image::RgbaImage icon_image(IconSize size) {
    return decode(size == IconSize::Large ? embedded::logo_icon256() : embedded::logo_icon32(),
                  "the embedded icon is valid (logo tests)");
}

// The message goes to a function given by the caller; window_icon passes the one that writes to
// standard error.
std::optional<platform::WindowIcon> window_icon_from(const image::RgbaImage& picture,
                                                     const std::function<void(const std::string&)>& say) {
    auto icon = platform::make_window_icon(picture.width, picture.height, picture.pixels);
    if (!icon) {
        say("window icon: " + icon.error() + "\n");
        return std::nullopt;
    }
    return std::move(*icon);
}

std::optional<platform::WindowIcon> window_icon(IconSize size) { return window_icon_from(icon_image(size), say_to_stderr); }

std::shared_ptr<const sprites::Picture> board_picture() {
    // The function-local static is the one-time guard: concurrent first callers wait for it.
    static const std::shared_ptr<const sprites::Picture> picture = [] {
        image::RgbaImage board = board_image();
        // Moving the pixels leaves the board's width and height as they were.
        return std::make_shared<const sprites::Picture>(std::move(board.pixels), board.width, board.height);
    }();
    return picture;
}

}  // namespace vantrel::logo
