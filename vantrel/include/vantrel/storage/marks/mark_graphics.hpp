#pragma once
// What an issue mark needs of the window it is taken in, behind a type that builds without the
// GPU layer: the screenshot of the next presented frame, the notice over the window, and the
// window's size and full-screen state. The window's `Graphics` is one; tests stand in their own.

#include <cstdint>
#include <filesystem>
#include <utility>

#include "vantrel/storage/marks/marks.hpp"

namespace vantrel {

class MarkGraphics {
public:
    virtual ~MarkGraphics() = default;
    // The next presented frame is read back and written to `path` (an earlier request that was
    // not served yet is replaced).
    virtual void request_mark_screenshot(std::filesystem::path path) = 0;
    // A requested screenshot still waits for a presented frame.
    virtual bool mark_screenshot_waiting() const = 0;
    // The picture shown in the window's top-right corner for `seconds` from now; an earlier one
    // goes.
    virtual void show_toast(const NoticeImage& picture, float seconds) = 0;
    // The window's size as last configured, in pixels.
    virtual std::pair<std::uint32_t, std::uint32_t> mark_window_size() const = 0;
    virtual bool is_fullscreen() const = 0;
};

}  // namespace vantrel
