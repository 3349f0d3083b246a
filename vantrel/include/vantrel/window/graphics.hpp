#pragma once
// The window/ folder (docs/architecture.md): the window with its GPU context, frames read back
// from the GPU, and the logo and icons. It may include platform/ to input/.
//
// One open window with its GPU context: the surface and its configuration, the device and
// queue, the world renderer and the 2D overlay, and the per-frame steps on them (acquire, the
// view to draw into, present with the toast), the full-screen keys with their remembering in
// config.toml, the cursor policy and the debug title. Everything here runs on the main thread.
//
// Calling order within a frame: `acquire`; when it gives a frame, draw into `target_view`;
// then `present`. No frame: nothing is drawn.
//
// An issue mark asks for the next presented frame (`request_mark_screenshot`): `present` reads
// it back, from the surface when the surface can be copied from, else from the "mark frame"
// texture that `target_view` then gives to draw into (and that `present` shows), and a thread
// of its own writes the PNG. The threads still running when the `Graphics` goes are joined.

#include <chrono>
#include <exception>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/surface.hpp"
#include "vantrel/gpu/world_renderer.hpp"
#include "vantrel/storage/marks/mark_graphics.hpp"
#include "vantrel/storage/marks/screenshot_writer.hpp"
#include "vantrel/overlay/overlay.hpp"
#include "vantrel/platform/window.hpp"
#include "vantrel/storage/save/write_behind.hpp"
#include "vantrel/storage/settings/settings_sources.hpp"
#include "vantrel/window/readback.hpp"
#include "vantrel/window/gpu_context.hpp"

namespace vantrel::window {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Say = std::function<void(const std::string&)>;

// --- decisions, as pure functions ----------------------------------------------------------

// First-in-first-out (vsync); with low latency immediate, else mailbox, when listed.
gpu::PresentMode choose_present_mode(bool low_latency, const std::vector<gpu::PresentMode>& modes);
bool is_srgb(gpu::TextureFormat format);
// The first sRGB format of the list, else `fallback`.
gpu::TextureFormat choose_surface_format(const std::vector<gpu::TextureFormat>& formats, gpu::TextureFormat fallback);
struct SurfacePlan {
    gpu::SurfaceConfig config;
    bool readable = false;  // copy-from use offered and asked for
};
// The configuration of a window of `width` × `height` pixels (0 counts as 1); none when the
// surface offers no configuration ("surface not supported by adapter").
std::optional<SurfacePlan> plan_surface(const gpu::SurfaceCapabilities& caps, std::uint32_t width,
                                        std::uint32_t height, bool low_latency);
// The toast's margin from the top and right edges: max(4, H / 60).
std::uint32_t toast_margin(std::uint32_t surface_height);
// Its left edge: W - tw - m, or 0 when that is negative.
std::uint32_t toast_left(std::uint32_t surface_width, std::uint32_t toast_width, std::uint32_t margin);

// The window title: the caller's while the debug title is on, else "Vantrel".
std::string window_title(std::string_view caller_title);
// --debug-title was given (the entry sets it once), or VANTREL_DEBUG_TITLE is set to a
// non-empty value other than "0" that is valid UTF-8.
bool debug_title_enabled();
void set_debug_title_flag();
bool debug_title_from_env_value(const char* value);
// Sets the title to `text` when the debug title is on.
void apply_debug_title(platform::Window& window, const std::string& text);

// --- full-screen keys and the cursor ---------------------------------------------------------

struct EventOutcome {
    enum class Kind : std::uint8_t { NotHandled, Consumed, Toggled };
    Kind kind = Kind::NotHandled;
    bool fullscreen = false;  // the new state, with Toggled
    bool operator==(const EventOutcome&) const = default;
    static EventOutcome not_handled() { return {}; }
    static EventOutcome consumed() { return {Kind::Consumed, false}; }
    static EventOutcome toggled(bool on) { return {Kind::Toggled, on}; }
};

// The cursor shows only in a window that is not full screen and within 1.5 s of the last
// movement over it; F11, and Enter or keypad Enter while Alt is held, toggle full screen.
class WindowFilter {
public:
    static constexpr std::chrono::milliseconds cursor_linger{1500};

    EventOutcome handle_event(platform::Window& window, const platform::WindowEvent& event, Instant now);
    // The visibility computed again at `now` (start of every acquire).
    void cursor_policy(platform::Window& window, Instant now);
    // The cursor left as the window's owner set it (the setup window shows it for good).
    void keep_cursor() { keep_cursor_ = true; }

    bool alt_held() const { return alt_held_; }
    bool cursor_visible() const { return cursor_visible_; }

private:
    void apply_cursor(platform::Window& window, bool visible);
    std::optional<Instant> cursor_moved_at_;
    bool cursor_visible_ = false;
    bool alt_held_ = false;
    bool keep_cursor_ = false;
};

// Writes `fullscreen` into config.toml unless a flag of `args` or a variable of `env` fixes
// the setting; a failure is the warning "warning: fullscreen is not remembered: {:#}".
void remember_fullscreen_in(bool on, const std::optional<std::filesystem::path>& config_file,
                            const std::vector<std::string>& args, const EnvReader& env, const Say& say);
// The same with this process's command line, environment and home folder, written behind the
// game: the warning comes back when `writes` are collected, on standard error.
void remember_fullscreen(bool on, WritesBehind& writes);

// --- acquiring a frame -----------------------------------------------------------------------

// What `acquire_frame` does with each outcome: a suboptimal surface is configured again and its
// frame kept; an outdated one configured again silently; a lost one is made anew (Vulkan never
// presents on a lost surface again); the others skip the frame with
// "surface: skipping frame ({outcome})".
template <class Source>
auto acquire_frame(Source& source, const Say& say) -> decltype(source.acquire().frame) {
    auto got = source.acquire();
    switch (got.outcome) {
    case gpu::AcquireOutcome::Success: return std::move(got.frame);
    case gpu::AcquireOutcome::Suboptimal:
        source.reconfigure();
        return std::move(got.frame);
    case gpu::AcquireOutcome::Outdated:
        source.reconfigure();
        return std::nullopt;
    case gpu::AcquireOutcome::Lost:
        say(fmt::format("surface: skipping frame ({})\n", gpu::acquire_outcome_name(got.outcome)));
        source.recreate();
        return std::nullopt;
    case gpu::AcquireOutcome::Timeout:
    case gpu::AcquireOutcome::Occluded:
    case gpu::AcquireOutcome::Validation: break;
    }
    say(fmt::format("surface: skipping frame ({})\n", gpu::acquire_outcome_name(got.outcome)));
    return std::nullopt;
}

// --- the early bring-up ----------------------------------------------------------------------

// The windowless bring-up on a plain thread of its own, started before the App is built and
// joined by the window's `Graphics::create`. An exception on the thread counts as a panic.
class EarlyGpu {
public:
    // `extensions`: the instance extensions a window surface will need (the event loop's).
    static EarlyGpu start(std::vector<std::string> extensions, BringUpOptions options = {});
    // The same thread around any bring-up (the tests' stand-ins).
    static EarlyGpu run(std::function<std::expected<GpuContext, Error>()> bring_up);
    EarlyGpu(EarlyGpu&&) noexcept = default;
    EarlyGpu& operator=(EarlyGpu&&) = delete;
    // A handle dropped without a join leaves the thread to finish on its own.
    ~EarlyGpu();

    struct Outcome {
        bool panicked = false;
        std::optional<std::expected<GpuContext, Error>> result;  // empty after a panic
    };
    Outcome join();

private:
    EarlyGpu() = default;
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// --- the record ------------------------------------------------------------------------------

struct GraphicsOptions {
    BringUpOptions bring_up;
    std::function<Instant()> clock = [] { return Clock::now(); };
    // The cursor policy leaves the cursor alone (a window that shows it for good).
    bool keep_cursor = false;
    // Off: the surface is not asked for copy-from use even when it offers it (the tests' stand-in
    // for a surface that cannot be read back).
    bool surface_copy_from = true;
    // How a marked frame is read back (empty: from the device); the tests stand in a failing one.
    std::function<std::expected<void, Error>(shot::ReadbackFrame&, const gpu::Texture&)> read_back;
};

// Writes the device's pipeline cache to its file when it goes (a failure is a warning on
// standard error), so that the next start finds its pipelines made.
class PipelineCacheStore {
public:
    explicit PipelineCacheStore(gpu::Device device) : device_(std::move(device)) {}
    PipelineCacheStore(PipelineCacheStore&& other) noexcept : device_(std::exchange(other.device_, std::nullopt)) {}
    PipelineCacheStore& operator=(PipelineCacheStore&& other) noexcept;
    PipelineCacheStore(const PipelineCacheStore&) = delete;
    PipelineCacheStore& operator=(const PipelineCacheStore&) = delete;
    ~PipelineCacheStore() { store(); }
    void store();

private:
    std::optional<gpu::Device> device_;
};

class Graphics final : public MarkGraphics {
public:
    // Brings up (or takes over the early context), configures the surface, shows a first frame
    // cleared to black (traced as the screen "start") and then builds the world renderer and
    // the overlay, whose pipelines are the slow part of a start. `multiple`: the start canvas
    // multiple.
    static std::expected<Graphics, Error> create(std::shared_ptr<platform::Window> window, std::optional<EarlyGpu> early,
                                                 bool low_latency, std::uint64_t multiple,
                                                 const GraphicsOptions& options = {});

    using Frame = gpu::SurfaceTexture;
    std::optional<Frame> acquire();
    // The surface texture's view; the "mark frame" texture's while a mark screenshot waits and
    // the surface cannot be read back.
    gpu::TextureView target_view(const Frame& frame);
    // The mark screenshot read back (and the mark frame shown), the toast drawn, the frame shown.
    void present(Frame frame);
    void resize(std::uint32_t width, std::uint32_t height);

    bool is_fullscreen() const override { return window_->is_fullscreen(); }
    void set_fullscreen(bool on);
    EventOutcome handle_event(const platform::WindowEvent& event);
    // An RGBA picture shown in the top-right corner for `seconds` from now, sampled nearest.
    void show_toast(const NoticeImage& picture, float seconds) override;

    // The issue mark's side (see the top of this file).
    void request_mark_screenshot(std::filesystem::path path) override { mark_screenshot_ = std::move(path); }
    bool mark_screenshot_waiting() const override { return mark_screenshot_.has_value(); }
    std::pair<std::uint32_t, std::uint32_t> mark_window_size() const override { return {config_.width, config_.height}; }
    // Reads the texture back and hands its pixels to a new screenshot thread writing `path`;
    // with `want_pixels` a copy of them is the result. A texture that cannot be copied from and
    // a failed read-back give their line on standard error and no screenshot.
    std::optional<shot::ReadbackFrame> start_mark_readback(const gpu::Texture& texture, std::filesystem::path path,
                                                           bool want_pixels);
    const ScreenshotWriters& screenshot_threads() const { return screenshot_threads_; }

    const std::shared_ptr<platform::Window>& window() const { return window_; }
    const gpu::Device& device() const { return device_; }
    const gpu::Queue& queue() const { return queue_; }
    gpu::WorldRenderer& world() { return world_; }
    overlay::Overlay& overlay() { return overlay_; }
    const gpu::SurfaceConfig& config() const { return config_; }
    bool surface_readable() const { return readable_; }
    const gpu::Instance& instance() const { return instance_; }

private:
    Graphics(std::shared_ptr<platform::Window> window, gpu::Surface surface, gpu::SurfaceConfig config, bool readable,
             gpu::Device device, gpu::Queue queue, gpu::WorldRenderer world, overlay::Overlay overlay,
             std::function<Instant()> clock, gpu::Instance instance);
    struct Toast {
        overlay::Overlay overlay;
        std::uint32_t width = 0, height = 0;
        Instant deadline;
    };
    std::shared_ptr<platform::Window> window_;
    std::optional<gpu::Surface> surface_;  // empty only while a lost one is made anew
    gpu::SurfaceConfig config_;
    bool readable_ = false;
    gpu::Device device_;
    gpu::Queue queue_;
    gpu::WorldRenderer world_;
    overlay::Overlay overlay_;
    std::optional<Toast> toast_;
    // The issue mark's screenshot request, the off-screen frame drawn while it waits on a
    // surface that cannot be read back, and the threads writing screenshots.
    std::optional<std::filesystem::path> mark_screenshot_;
    gpu::Texture mark_frame_;
    ScreenshotWriters screenshot_threads_;
    std::function<std::expected<void, Error>(shot::ReadbackFrame&, const gpu::Texture&)> read_back_;
    WindowFilter filter_;
    std::function<Instant()> clock_;
    // Kept for making the surface anew after it was lost.
    gpu::Instance instance_;
    // A swapchain configured since the last present, and until when frames follow each other
    // after one (Windows: see present()).
    bool fresh_swapchain_ = true;
#ifdef _WIN32
    std::optional<Instant> redraw_until_;
#endif
    PipelineCacheStore cache_store_;
};

// One render pass `label` that clears `target` to opaque black, submitted at once.
std::expected<void, Error> clear_to_black(const gpu::Device& device, const gpu::Queue& queue,
                                          const gpu::TextureView& target, std::string_view label);

// `create_window` with the attributes the game's windows share: the title by the debug-title
// rule, the size, borderless full screen or none, the embedded icons; the cursor hidden.
std::expected<std::shared_ptr<platform::Window>, Error> create_window(platform::ActiveEventLoop& loop,
                                                                      std::string_view title, std::uint32_t width,
                                                                      std::uint32_t height, bool fullscreen);
// `create_window`, then `Graphics::create` without an early context.
std::expected<std::pair<std::shared_ptr<platform::Window>, Graphics>, Error> open_graphics_window(
    platform::ActiveEventLoop& loop, std::string_view title, std::uint32_t width, std::uint32_t height,
    bool fullscreen, bool low_latency, std::uint64_t multiple);

// --- the scoped start of a resumed window ----------------------------------------------------

// What the scoped start gives: the window's graphics and, when a preparation was started, its
// result.
template <class T>
struct ScopedStart {
    std::expected<Graphics, Error> graphics;
    std::optional<T> prepared;
};

// While this thread brings the window's context up (`bring_up`), a worker runs `prepare` when
// there is one (the interface texts, when they need preparing); both end before this returns.
// An exception of the worker is thrown again here once the context is built, so nothing thrown
// leaves the worker's thread.
template <class T>
ScopedStart<T> init_graphics_scoped(const std::function<std::expected<Graphics, Error>()>& bring_up,
                                    const std::function<T()>& prepare) {
    std::optional<T> prepared;
    std::exception_ptr failed;
    std::optional<std::thread> worker;
    if (prepare) {
        worker.emplace([&] {
            try {
                prepared.emplace(prepare());
            } catch (...) {
                failed = std::current_exception();
            }
        });
    }
    std::optional<std::expected<Graphics, Error>> graphics;
    try {
        graphics.emplace(bring_up());
    } catch (...) {
        if (worker) worker->join();
        throw;
    }
    if (worker) worker->join();
    if (failed) std::rethrow_exception(failed);
    return {std::move(*graphics), std::move(prepared)};
}

// The same over `Graphics::create` for a window.
template <class T>
ScopedStart<T> init_graphics_scoped(std::shared_ptr<platform::Window> window, std::optional<EarlyGpu> early,
                                    bool low_latency, std::uint64_t multiple, const std::function<T()>& prepare,
                                    const GraphicsOptions& options = {}) {
    return init_graphics_scoped<T>(
        [&] { return Graphics::create(std::move(window), std::move(early), low_latency, multiple, options); },
        prepare);
}

}  // namespace vantrel::window
