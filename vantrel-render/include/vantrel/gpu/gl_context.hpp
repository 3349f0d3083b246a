#pragma once
// An OpenGL context as the OpenGL backend takes it over: made by a window (SDL) or without a
// display (EGL on a surfaceless platform), then handed to `Instance::create`.
//
// The maker creates the context, leaves it current on no thread (`make_current(false)` on the
// thread that made it) and hands it over; from then on the backend alone makes it current, on
// a thread of its own, and calls every other member there.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "vantrel/base/error.hpp"

namespace vantrel::gpu {

class GlContext {
public:
    virtual ~GlContext() = default;
    // Makes the context current on the calling thread, or releases it from that thread.
    virtual std::expected<void, Error> make_current(bool current) = 0;
    // The address of a GL entry point, or null when the driver lacks it.
    virtual void* proc_address(const char* name) = 0;
    // Whether a window's default framebuffer stands behind the context (false without a display).
    virtual bool has_window() const = 0;
    // The default framebuffer's size in pixels; 0 × 0 without a window.
    virtual std::pair<std::uint32_t, std::uint32_t> drawable_size() const = 0;
    // The framebuffer object the window's picture goes into: 0, the default framebuffer, for a
    // real window (a window drawn off screen, as tests make, names its own).
    virtual std::uint32_t framebuffer() const { return 0; }
    // Shows the default framebuffer; does nothing without a window.
    virtual void swap_buffers() = 0;
    // 1: wait for the vertical blank, 0: do not; false when the driver refuses.
    virtual bool set_swap_interval(int interval) = 0;
    // Who made it, for messages: "SDL", "EGL (surfaceless)".
    virtual std::string maker() const = 0;
};

// A context without a display for headless work and tests: EGL on Mesa's surfaceless platform
// where the build has EGL; an error value elsewhere.
std::expected<std::shared_ptr<GlContext>, Error> create_headless_gl_context();

}  // namespace vantrel::gpu
