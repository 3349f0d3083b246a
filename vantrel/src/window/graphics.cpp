/*
 * Looks after a window's graphics, from choosing the surface's set-up to presenting frames.
 * Graphics::create takes the context of an early thread or opens one for the window, configures
 * the surface, shows a black frame and then builds the renderers for the chosen format. After that
 * config_ records the surface's set-up, by which it is reconfigured and toasts are placed. A frame
 * goes through acquire, target_view, the caller's drawing and present; mark_screenshot_ and
 * mark_frame_ carry a wanted screenshot along. Window events pass a filter for the full-screen
 * keys and the cursor, and the full-screen choice can be kept in the config file.
 */
#include "vantrel/window/graphics.hpp"

#include "vantrel/storage/config/toml.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "vantrel/storage/config/config_file.hpp"
#include "vantrel/storage/home/data_folder.hpp"
#include "vantrel/storage/home/home_folder.hpp"
#include "vantrel/window/logo/logo.hpp"
#include "vantrel/perf/frame_trace.hpp"

namespace vantrel::window {

// --- decisions -------------------------------------------------------------------------------

gpu::PresentMode choose_present_mode(bool low_latency, const std::vector<gpu::PresentMode>& modes) {
    const auto listed = [&](gpu::PresentMode m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
    // Immediate does not wait for the screen, and Mailbox replaces a waiting frame with a newer
    // one. With low latency and a list of Fifo and Mailbox the answer is Mailbox.
    if (low_latency && !modes.empty()) {
        if (listed(gpu::PresentMode::Immediate)) return gpu::PresentMode::Immediate;
        if (listed(gpu::PresentMode::Mailbox)) return gpu::PresentMode::Mailbox;
    }
    // Fifo is the mode that each surface has to support, so it is returned without a look at the
    // list.
    return gpu::PresentMode::Fifo;
}

bool is_srgb(gpu::TextureFormat format) {
    return format == gpu::TextureFormat::Rgba8UnormSrgb || format == gpu::TextureFormat::Bgra8UnormSrgb;
}

// Keeps the surface's own order: of Bgra8Unorm, Bgra8UnormSrgb and Rgba8UnormSrgb the second is
// taken. The fallback counts only when no sRGB format is listed.
gpu::TextureFormat choose_surface_format(const std::vector<gpu::TextureFormat>& formats, gpu::TextureFormat fallback) {
    for (gpu::TextureFormat f : formats)
        if (is_srgb(f)) return f;
    return fallback;
}

// Only works out the set-up; nothing is configured until Graphics::create does it. No plan means
// the surface has no default set-up on this adapter.
std::optional<SurfacePlan> plan_surface(const gpu::SurfaceCapabilities& caps, std::uint32_t width,
                                        std::uint32_t height, bool low_latency) {
    // A minimised window can have a size of 0, which no swapchain accepts, so each side is at
    // least 1.
    auto config = gpu::default_surface_config(caps, std::max(1u, width), std::max(1u, height));
    if (!config) return std::nullopt;
    SurfacePlan plan;
    plan.config = *config;
    plan.config.present_mode = choose_present_mode(low_latency, caps.present_modes);
    plan.config.format = choose_surface_format(caps.formats, config->format);
    // Copying is asked for only where the surface offers it, since an unsupported usage would make
    // the configuration fail. The readable flag must go along with this usage bit.
    if (caps.usages & gpu::texture_usage::copy_src) {
        plan.config.usage |= gpu::texture_usage::copy_src;
        plan.readable = true;
    }
    return plan;
}

// A sixtieth of the height, but at least 4 pixels: 1080 gives 18, while 200 gives 3 and is raised
// to 4.
std::uint32_t toast_margin(std::uint32_t surface_height) { return std::max(4u, surface_height / 60); }

std::uint32_t toast_left(std::uint32_t surface_width, std::uint32_t toast_width, std::uint32_t margin) {
    // Added in 64 bits so that large values cannot wrap. A toast of 300 with a margin of 18 starts
    // at 1602 on a surface 1920 wide; on one of 310 the sum of 318 does not fit, and it starts at
    // 0.
    const std::uint64_t right = std::uint64_t{toast_width} + margin;
    return right >= surface_width ? 0 : static_cast<std::uint32_t>(surface_width - right);
}

namespace {

// Set for good: set_debug_title_flag only turns it on. It is atomic so that threads may read it
// while another sets it.
std::atomic<bool> debug_title_flag{false};

// A strict check: cut sequences, overlong forms, surrogates and values above 0x10FFFF are refused.
// An empty text passes.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) { ++i; continue; }
        // The lead byte gives the number of bytes to follow and the top bits of the code point.
        // For C3 A9, n is 1 and cp starts as 3; the next byte adds 0x29, which makes 0xE9.
        if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
        else return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs n further bytes. C0 80 decodes to 0, which is below
        // 0x80, and is refused as overlong.
        const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string window_title(std::string_view caller_title) {
    return debug_title_enabled() ? std::string(caller_title) : std::string("Vantrel");
}

// Unset, empty, "0" and invalid UTF-8 mean off. Anything else means on, even the word "false".
bool debug_title_from_env_value(const char* value) {
    if (value == nullptr) return false;
    const std::string_view v(value);
    return !v.empty() && v != "0" && valid_utf8(v);
}

// The environment is read at each call, but not once the flag is set.
bool debug_title_enabled() {
    return debug_title_flag.load() || debug_title_from_env_value(std::getenv("VANTREL_DEBUG_TITLE"));
}

void set_debug_title_flag() { debug_title_flag.store(true); }

// Without the debug title the text is dropped and the window keeps the fixed name it got from
// window_title.
void apply_debug_title(platform::Window& window, const std::string& text) {
    if (debug_title_enabled()) window.set_title(text);
}

// --- full-screen keys and the cursor ---------------------------------------------------------

void WindowFilter::apply_cursor(platform::Window& window, bool visible) {
    // cursor_policy runs at every acquire, so the platform is called only when the wanted state
    // differs from the remembered one. With keep_cursor_ set, the filter leaves the cursor alone
    // altogether.
    if (keep_cursor_ || visible == cursor_visible_) return;
    window.set_cursor_visible(visible);
    cursor_visible_ = visible;
}

void WindowFilter::cursor_policy(platform::Window& window, Instant now) {
    // Hidden unless a move is known, the window is not full-screen and the move is recent. This
    // has to be asked again and again, because a cursor at rest sends no event that could hide it.
    bool visible = false;
    if (cursor_moved_at_ && !window.is_fullscreen()) {
        // A clock that went backwards counts as no time elapsed.
        const auto elapsed = now > *cursor_moved_at_ ? now - *cursor_moved_at_ : Clock::duration::zero();
        visible = elapsed < cursor_linger;
    }
    apply_cursor(window, visible);
}

// Events that are only watched come back as not handled, so the caller still acts on them. A
// toggle carries the new state, which the caller can pass on to be remembered.
EventOutcome WindowFilter::handle_event(platform::Window& window, const platform::WindowEvent& event, Instant now) {
    using E = platform::WindowEvent;
    if (const auto* f = event.get<E::Focused>()) {
        // If Alt is let go while another window has the focus, this window may not hear of it.
        // Without the reset, a plain Enter after Alt+Tab could switch full screen.
        if (!f->focused) alt_held_ = false;
        return EventOutcome::not_handled();
    }
    if (const auto* m = event.get<E::ModifiersChanged>()) {
        alt_held_ = m->state.alt;
        return EventOutcome::not_handled();
    }
    if (event.get<E::CursorMoved>()) {
        // Noted in full screen as well, so on leaving it soon after a move the cursor shows again.
        // The call that follows shows it at once instead of at the next frame.
        cursor_moved_at_ = now;
        apply_cursor(window, !window.is_fullscreen());
        return EventOutcome::not_handled();
    }
    if (event.get<E::CursorLeft>()) {
        // With the move forgotten, the next cursor_policy hides the cursor whatever time has
        // passed.
        cursor_moved_at_.reset();
        return EventOutcome::not_handled();
    }
    if (const auto* k = event.get<E::Keyboard>()) {
        // The physical key is compared, so the keyboard layout does not matter.
        const platform::KeyCode key = k->event.physical;
        const bool toggle_key = key == platform::KeyCode::F11 ||
                                (alt_held_ && (key == platform::KeyCode::Enter || key == platform::KeyCode::NumpadEnter));
        if (!toggle_key) return EventOutcome::not_handled();
        // Only the first press toggles: repeats would flip the window back and forth while the key
        // is held. Both repeats and releases are consumed, so the caller does not act on them as
        // ordinary keys.
        if (k->event.state == platform::ElementState::Released || k->event.repeat) return EventOutcome::consumed();
        // Asks the window rather than a flag of its own, so a switch made by other means is taken
        // into account.
        const bool on = !window.is_fullscreen();
        window.set_fullscreen(on);
        return EventOutcome::toggled(on);
    }
    return EventOutcome::not_handled();
}

namespace {

// The switch's change of config.toml, or none when a flag or a variable fixes the setting or
// there is no file.
std::optional<std::function<WritesBehind::Outcome()>> fullscreen_change(
    bool on, const std::optional<std::filesystem::path>& config_file, const std::vector<std::string>& args,
    const EnvReader& env) {
    // This return also guards the use of the path below.
    if (locked_settings(args, env).contains("fullscreen") || !config_file) return std::nullopt;
    // Nothing is written yet: the returned function does that when it is called. It holds the
    // value and the path as copies, because it may run after the arguments are gone.
    return config_change(
        [on, file = *config_file](std::ostream& warnings) {
            const toml::value<bool> value(on);
            return update_config_file(file, "fullscreen", &value, warnings);
        },
        "warning: fullscreen is not remembered: ", "");
}

}  // namespace

// Runs the change at once on the calling thread and passes on its message, if there is one.
void remember_fullscreen_in(bool on, const std::optional<std::filesystem::path>& config_file,
                            const std::vector<std::string>& args, const EnvReader& env, const Say& say) {
    if (const auto change = fullscreen_change(on, config_file, args, env))
        if (const std::string said = (*change)().said; !said.empty()) say(said);
}

// Hands the change to the write queue instead of running it here, with the process's own
// arguments, environment and config path.
void remember_fullscreen(bool on, WritesBehind& writes) {
    if (auto change = fullscreen_change(on, config_path(), process_arguments(), process_environment()))
        writes.post(std::move(*change), nullptr);
}

// --- the early bring-up ----------------------------------------------------------------------

struct EarlyGpu::State {
    // Shared between the thread and its EarlyGpu, so a detached thread can still store its outcome
    // after the owner is gone.
    Outcome outcome;
};

EarlyGpu EarlyGpu::start(std::vector<std::string> extensions, BringUpOptions options) {
    // Vulkan takes extensions only when the instance is made. The window's surface is later put on
    // this same instance, so what it needs must be asked for now.
    options.instance.extensions = std::move(extensions);
#ifdef _WIN32
    // Windows makes an OpenGL context only on a window, and SDL makes windows on the loop's
    // thread alone; such a context could not present to the game's window anyway.
    if (!options.gl_context)
        options.gl_context = []() -> std::expected<std::shared_ptr<gpu::GlContext>, Error> {
            return std::unexpected(Error("OpenGL starts with the window"));
        };
#endif
    return run([options = std::move(options)] { return init_gpu_headless(options); });
}

// Leaves one of three outcomes in the state: a context, an error, or no result with panicked set.
EarlyGpu EarlyGpu::run(std::function<std::expected<GpuContext, Error>()> bring_up) {
    EarlyGpu early;
    early.state_ = std::make_shared<State>();
    // Captures the shared state and not the EarlyGpu itself, which is moved to the caller while
    // the thread runs.
    early.thread_ = std::thread([state = early.state_, bring_up = std::move(bring_up)] {
        try {
            state->outcome.result.emplace(bring_up());
        } catch (...) {
            // An exception that left the thread's function would end the process, so each one is
            // caught and turned into a flag for join.
            state->outcome.result.reset();
            state->outcome.panicked = true;
        }
    });
    return early;
}

EarlyGpu::~EarlyGpu() {
    // Destroying a joinable thread ends the process, and joining here would make the owner wait
    // for the driver. The bring-up is left to finish alone instead.
    if (thread_.joinable()) thread_.detach();
}

// Needs the state that run sets up. The outcome is handed out once; a second call finds an empty
// one.
EarlyGpu::Outcome EarlyGpu::join() {
    // The join must come before the outcome is read: it makes the thread's writes visible here,
    // which is why no lock is needed.
    if (thread_.joinable()) thread_.join();
    Outcome out = std::move(state_->outcome);
    state_->outcome = {};
    return out;
}

// --- the record ------------------------------------------------------------------------------

namespace {

// The window's surface on the instance: a Vulkan surface, or on OpenGL the default framebuffer
// of the window's context that the instance was made on.
std::expected<gpu::Surface, Error> surface_on(const platform::Window& window, const gpu::Instance& instance) {
    if (instance.backend() == gpu::Backend::Gl) return gpu::Surface::adopt_gl(instance);
    auto handle = window.create_vulkan_surface(instance.native_handle());
    if (!handle) return std::unexpected(Error(handle.error()).context("creating the window's surface"));
    return gpu::Surface::adopt(instance, *handle);
}

// Uses the early context when its adapter can present to this window, and otherwise opens a new
// one. A failed early set-up therefore costs time but does not stop the window from opening.
std::expected<GpuContext, Error> context_for_window(platform::Window& window, std::optional<EarlyGpu> early,
                                                    const BringUpOptions& options, const Say& say) {
    if (early) {
        EarlyGpu::Outcome outcome = early->join();
        if (!outcome.panicked && outcome.result) {
            if (!*outcome.result) {
                say(fmt::format("graphics: early set-up failed ({}); opening for the window\n",
                                outcome.result->error().short_form()));
            } else {
                // Declared before the surface that is made on it, so if they do not fit, the
                // surface is destroyed first, then its instance, and both before the fresh
                // bring-up.
                GpuContext context = std::move(**outcome.result);
                // An OpenGL context made without the window can never present to it.
                auto surface = context.instance.backend() == gpu::Backend::Gl
                                   ? std::expected<gpu::Surface, Error>(std::unexpected(Error("no window")))
                                   : surface_on(window, context.instance);
                // An adapter that cannot present to this window: a fresh start, silently.
                if (surface && surface->supported_by(context.adapter)) {
                    context.surface = std::move(*surface);
                    return context;
                }
            }
        }
    }
    // Keeps the caller's other settings, such as the pipeline cache; the extensions, the message
    // function and the OpenGL maker are replaced for this window.
    BringUpOptions fresh = options;
    auto extensions = window.vulkan_instance_extensions();
    if (!extensions) return std::unexpected(Error(extensions.error()).context("asking for the surface extensions"));
    fresh.instance.extensions = std::move(*extensions);
    fresh.say = say;
    // OpenGL draws on a context of the window itself (made anew for OpenGL when it was Vulkan's).
    fresh.gl_context = [&window]() -> std::expected<std::shared_ptr<gpu::GlContext>, Error> {
        auto made = window.create_gl_context();
        if (!made) return std::unexpected(Error(made.error()));
        return gpu_gl_context(std::move(*made), "SDL");
    };
    return init_gpu_for_surface([&](const gpu::Instance& instance) { return surface_on(window, instance); }, fresh);
}

}  // namespace

// Records and submits one pass without any draw: the clear is the pass's load operation.
std::expected<void, Error> clear_to_black(const gpu::Device& device, const gpu::Queue& queue,
                                          const gpu::TextureView& target, std::string_view label) {
    gpu::CommandEncoder encoder = device.create_command_encoder(label);
    {
        gpu::RenderPassDesc desc;
        desc.label = std::string(label);
        desc.colour.view = target;
        desc.colour.load = gpu::LoadOp::Clear;
        desc.colour.clear = {0.0, 0.0, 0.0, 1.0};
        // Without storing, the cleared contents need not survive the pass, and there would be
        // nothing to present.
        desc.colour.store = true;
        // The pass has to be over before the encoder is finished, hence the end call and the inner
        // block.
        gpu::RenderPass pass = encoder.begin_render_pass(desc);
        pass.end();
    }
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(std::move(commands.error()));
    gpu::submit_one(queue, std::move(*commands));
    return {};
}

namespace {

// The window's first frame, cleared to black, before anything slow is made: the window shows
// at once instead of staying empty while the pipelines are compiled. Nothing is shown when the
// surface gives no frame; the frame loop's first frame then comes as before.
void show_first_frame(gpu::Surface& surface, const gpu::Device& device, const gpu::Queue& queue) {
    gpu::Acquired got = surface.acquire();
    // A suboptimal frame can still be presented, so it is used like a good one.
    if ((got.outcome != gpu::AcquireOutcome::Success && got.outcome != gpu::AcquireOutcome::Suboptimal) || !got.frame)
        return;
    if (!clear_to_black(device, queue, got.frame->texture().view(), "first frame")) return;
    // Read before present, which takes the frame away.
    const std::uint64_t width = got.frame->texture().width(), height = got.frame->texture().height();
    if (auto shown = surface.present(std::move(*got.frame)); !shown) return;
    perf::end_frame("start", width, height);
}

}  // namespace

// The cache of the device held so far is stored before that device is replaced.
PipelineCacheStore& PipelineCacheStore::operator=(PipelineCacheStore&& other) noexcept {
    if (this != &other) {
        store();
        // Moving out of an optional leaves it holding a moved-from value. The exchange empties the
        // other side, so only the new owner stores this cache.
        device_ = std::exchange(other.device_, std::nullopt);
    }
    return *this;
}

void PipelineCacheStore::store() {
    if (!device_) return;
    // Taken out and cleared before storing, so a second call does nothing, whether or not this one
    // succeeds.
    const gpu::Device device = std::move(*device_);
    device_.reset();
    if (auto stored = device.store_pipeline_cache(); !stored)
        say_to_stderr(fmt::format("warning: the pipeline cache is not kept: {}\n", stored.error().short_form()));
}

// The pipeline cache store is built from the member device_, since the parameter has been moved
// from by then; device_ must therefore be declared before cache_store_.
Graphics::Graphics(std::shared_ptr<platform::Window> window, gpu::Surface surface, gpu::SurfaceConfig config,
                   bool readable, gpu::Device device, gpu::Queue queue, gpu::WorldRenderer world,
                   overlay::Overlay overlay, std::function<Instant()> clock, gpu::Instance instance)
    : window_(std::move(window)), surface_(std::move(surface)), config_(std::move(config)), readable_(readable),
      device_(std::move(device)), queue_(std::move(queue)), world_(std::move(world)), overlay_(std::move(overlay)),
      clock_(std::move(clock)), instance_(std::move(instance)), cache_store_(device_) {}

// The order matters: the surface must be configured before its first frame, and the renderers need
// the format that was settled for it. An error at any step is returned, and what was made so far
// is released.
std::expected<Graphics, Error> Graphics::create(std::shared_ptr<platform::Window> window, std::optional<EarlyGpu> early,
                                                bool low_latency, std::uint64_t multiple,
                                                const GraphicsOptions& options) {
    const Say say = options.bring_up.say ? options.bring_up.say : Say(say_to_stderr);
    auto context = context_for_window(*window, std::move(early), options.bring_up, say);
    if (!context) return std::unexpected(std::move(context.error()));
    if (!context->surface) return std::unexpected(Error("no surface"));
    const gpu::AdapterInfo& info = context->adapter.info();
    say(fmt::format("adapter: {} ({})\n", info.name, gpu::backend_name(info.backend)));
    const platform::PhysicalSize size = window->inner_size();
    const auto caps = context->surface->capabilities(context->adapter);
    auto plan = plan_surface(caps, size.width, size.height, low_latency);
    if (!plan) return std::unexpected(Error("surface not supported by adapter"));
    // When no copying from the surface is wanted, the usage bit and the flag are taken back
    // together. A marked frame is then drawn off-screen by target_view.
    if (!options.surface_copy_from && plan->readable) {
        plan->config.usage &= ~gpu::texture_usage::copy_src;
        plan->readable = false;
    }
    // Done before configuring, so that the config kept in Graphics holds the extent really in use.
    gpu::clamp_extent(plan->config, caps);
    if (auto configured = context->surface->configure(context->device, plan->config); !configured)
        return std::unexpected(std::move(configured.error()));
    show_first_frame(*context->surface, context->device, context->queue);
    auto world = gpu::WorldRenderer::create(context->device, plan->config.format);
    if (!world) return std::unexpected(std::move(world.error()));
    // A multiple of 0 is raised to 1.
    auto overlay = overlay::Overlay::create(context->device, plan->config.format, std::max<std::uint64_t>(1, multiple));
    if (!overlay) return std::unexpected(std::move(overlay.error()));
    say(fmt::format("present mode {}, format {}, {}x{}\n", gpu::present_mode_name(plan->config.present_mode),
                    gpu::texture_format_name(plan->config.format), plan->config.width, plan->config.height));
    // The instance moves in as well, because a lost surface has to be made anew on it.
    Graphics graphics(std::move(window), std::move(*context->surface), plan->config, plan->readable,
                      std::move(context->device), std::move(context->queue), std::move(*world), std::move(*overlay),
                      options.clock, std::move(context->instance));
    if (options.keep_cursor) graphics.filter_.keep_cursor();
    graphics.read_back_ = options.read_back;
    return graphics;
}

std::optional<Graphics::Frame> Graphics::acquire() {
    // Each frame drives the hiding of the cursor. It comes before the timer, so its cost is not
    // counted as waiting for a frame.
    filter_.cursor_policy(*window_, clock_());
    perf::PhaseGuard timed(perf::Phase::Acquire);
    // Gives acquire_frame three operations on this object's surface: get a frame, configure it
    // again, or make it anew.
    struct Source {
        Graphics& g;
        gpu::Acquired acquire() {
            // There is no surface after a failed recreate. Reporting it as lost lets a later frame
            // try again.
            if (!g.surface_) return {gpu::AcquireOutcome::Lost, std::nullopt};
            return g.surface_->acquire();
        }
        void reconfigure() {
            (void)g.surface_->configure(g.device_, g.config_);
            g.fresh_swapchain_ = true;
        }
        // A lost surface is made anew with its swapchain; until that works every frame is
        // skipped with the message above.
        void recreate() {
            // The window takes one surface at a time: the lost one goes first.
            g.surface_.reset();
            auto fresh = surface_on(*g.window_, g.instance_);
            // surface_ stays empty here, which is why acquire, present and resize check it before
            // use.
            if (!fresh) return;
            g.surface_ = std::move(*fresh);
            (void)g.surface_->configure(g.device_, g.config_);
            g.fresh_swapchain_ = true;
        }
    } source{*this};
    return acquire_frame(source, say_to_stderr);
}

gpu::TextureView Graphics::target_view(const Frame& frame) {
    // Only a wanted screenshot on an unreadable surface goes off-screen. The texture kept in
    // mark_frame_ is what tells present to bring the picture to the surface, so the two belong to
    // the same frame.
    if (mark_screenshot_ && !readable_) {
        const gpu::Texture& surface = frame.texture();
        gpu::TextureDesc desc;
        desc.label = "mark frame";
        desc.width = surface.width();
        desc.height = surface.height();
        // The surface's own format, so pipelines made for the surface can draw here unchanged.
        desc.format = surface.desc().format;
        desc.usage = gpu::texture_usage::copy_src | gpu::texture_usage::render_attachment;
        // Without it the frame goes to the surface, whose read-back then says why it cannot.
        if (auto made = device_.create_texture(desc)) {
            mark_frame_ = std::move(*made);
            return mark_frame_.view();
        }
    }
    return frame.texture().view();
}

// Gives back a copy of the pixels only if asked, and nothing when the read-back fails; the reason
// then goes to stderr.
std::optional<shot::ReadbackFrame> Graphics::start_mark_readback(const gpu::Texture& texture,
                                                                 std::filesystem::path path, bool want_pixels) {
    if (!(texture.desc().usage & gpu::texture_usage::copy_src)) {
        say_to_stderr("mark: this display surface cannot be read back; no screenshot\n");
        return std::nullopt;
    }
    shot::ReadbackFrame frame;
    // A read-back given in the options replaces the usual one.
    auto read = read_back_ ? read_back_(frame, texture) : shot::read_back_frame(frame, device_, queue_, texture);
    if (!read) {
        say_to_stderr(fmt::format("mark: no screenshot: {}\n", read.error().short_form()));
        return std::nullopt;
    }
    std::optional<shot::ReadbackFrame> copy;
    // Copied before the pixels move to the screenshot thread, and only on request: at four bytes a
    // pixel, a frame of 1920 by 1080 takes about 8 MB.
    if (want_pixels) copy = frame;
    screenshot_threads_.start(std::move(frame.pixels), frame.width, frame.height, std::move(path));
    return copy;
}

// The screenshot is read before the toast is drawn, so a toast does not appear in it. Presenting
// comes last, as it gives the frame away.
void Graphics::present(Frame frame) {
    if (mark_frame_) {
        // This frame was drawn off-screen: its pixels go to the screenshot and onto the surface.
        const gpu::Texture drawn = std::move(mark_frame_);
        // Cleared before the work starts, so a failed read-back is not repeated with the next
        // frame.
        mark_frame_ = {};
        std::optional<shot::ReadbackFrame> pixels;
        if (mark_screenshot_) {
            std::filesystem::path path = std::move(*mark_screenshot_);
            mark_screenshot_.reset();
            pixels = start_mark_readback(drawn, std::move(path), true);
        }
        if (pixels) {
            // Alpha is the fourth byte of each pixel, at 3, 7, 11 and so on; 255 makes the picture
            // opaque. This changes only the copy, not the pixels handed to the screenshot.
            for (std::size_t i = 3; i < pixels->pixels.size(); i += 4) pixels->pixels[i] = 255;
            if (auto shown = overlay::Overlay::create(device_, config_.format)) {
                shown->ensure_canvas(device_, pixels->width, pixels->height);
                shown->upload_canvas(queue_, pixels->pixels);
                shown->scaling = overlay::scaling_nearest;
                shown->draw(device_, queue_, frame.texture().view(),
                            {0, 0, static_cast<float>(pixels->width), static_cast<float>(pixels->height)});
            }
        }
    } else if (mark_screenshot_) {
        std::filesystem::path path = std::move(*mark_screenshot_);
        mark_screenshot_.reset();
        (void)start_mark_readback(frame.texture(), std::move(path), false);
    }
    if (toast_) {
        // A toast whose deadline has just been reached is dropped without being drawn again.
        if (clock_() >= toast_->deadline) {
            toast_.reset();
        } else {
            const std::uint32_t m = toast_margin(config_.height);
            const overlay::TargetRect rect{static_cast<float>(toast_left(config_.width, toast_->width, m)),
                                           static_cast<float>(m), static_cast<float>(toast_->width),
                                           static_cast<float>(toast_->height)};
            toast_->overlay.draw(device_, queue_, frame.texture().view(), rect);
        }
    }
    // The timer starts only here, so the read-back and the toast are not counted as presenting.
    perf::PhaseGuard timed(perf::Phase::Present);
    if (!surface_) return;
    if (auto shown = surface_->present(std::move(frame)); !shown)
        say_to_stderr(fmt::format("surface: skipping frame ({})\n", shown.error().short_form()));
#ifdef _WIN32
    // Under Wine the images presented on a new swapchain before the window shows on the X
    // server never reach it, however many there are, and a screen that draws only on events
    // would stay black until the first input: frames follow for a while after each new
    // swapchain (one more frame was not enough).
    if (fresh_swapchain_) redraw_until_ = clock_() + std::chrono::seconds(1);
    // Each present within that second asks for the next frame, so the redraws keep themselves
    // going until the deadline has passed.
    if (redraw_until_) {
        if (clock_() < *redraw_until_) window_->request_redraw();
        else redraw_until_.reset();
    }
#endif
    fresh_swapchain_ = false;
}

// Repeated events with an unchanged size return early and do not rebuild the swapchain. A size of
// 1280 by 0 counts as 1280 by 1.
void Graphics::resize(std::uint32_t width, std::uint32_t height) {
    width = std::max(1u, width);
    height = std::max(1u, height);
    if (width == config_.width && height == config_.height) return;
    config_.width = width;
    config_.height = height;
    // While the surface is missing, only config_ changes; recreate applies it to the next surface.
    if (surface_) (void)surface_->configure(device_, config_);
    fresh_swapchain_ = true;
}

void Graphics::set_fullscreen(bool on) {
    if (on != window_->is_fullscreen()) window_->set_fullscreen(on);
}

EventOutcome Graphics::handle_event(const platform::WindowEvent& event) {
    // Uses the same clock as acquire, since cursor_policy compares its time with the one noted
    // here.
    return filter_.handle_event(*window_, event, clock_());
}

// A new toast replaces the one on show. If its overlay cannot be made, the earlier toast stays
// until its own deadline.
void Graphics::show_toast(const NoticeImage& picture, float seconds) {
    auto made = overlay::Overlay::create(device_, config_.format);
    if (!made) return;
    made->ensure_canvas(device_, picture.width, picture.height);
    made->upload_canvas(queue_, picture.rgba);
    made->scaling = overlay::scaling_nearest;
    // Turns a fractional time such as 2.5 seconds into the clock's own ticks, so it can be added
    // to the present time.
    const auto lasts = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(seconds));
    toast_ = Toast{std::move(*made), picture.width, picture.height, clock_() + lasts};
}

// The window starts with its cursor hidden; the event filter shows it on the first move.
std::expected<std::shared_ptr<platform::Window>, Error> create_window(platform::ActiveEventLoop& loop,
                                                                      std::string_view title, std::uint32_t width,
                                                                      std::uint32_t height, bool fullscreen) {
    platform::WindowAttributes a;
    a.title = window_title(title);
    // True only when each entry of the backend list is OpenGL alone; with a mixed list the window
    // is not opened for OpenGL.
    a.opengl = opengl_only(backends_from_env());
    a.inner_size = {width, height};
    a.fullscreen = fullscreen;
    a.taskbar_icon = logo::window_icon(logo::IconSize::Large);
    a.title_bar_icon = logo::window_icon(logo::IconSize::Small);
    auto window = loop.create_window(a);
    if (!window) return std::unexpected(Error(window.error()));
    (*window)->set_cursor_visible(false);
    return std::move(*window);
}

// Opens the window and its graphics in one call, without an early bring-up, so the caller waits
// for the whole GPU set-up.
std::expected<std::pair<std::shared_ptr<platform::Window>, Graphics>, Error> open_graphics_window(
    platform::ActiveEventLoop& loop, std::string_view title, std::uint32_t width, std::uint32_t height,
    bool fullscreen, bool low_latency, std::uint64_t multiple) {
    auto window = create_window(loop, title, width, height, fullscreen);
    if (!window) return std::unexpected(std::move(window.error()));
    // The window pointer is copied here, so Graphics and the returned pair share the window.
    auto graphics = Graphics::create(*window, std::nullopt, low_latency, multiple);
    if (!graphics) return std::unexpected(std::move(graphics.error()));
    return std::pair{std::move(*window), std::move(*graphics)};
}

}  // namespace vantrel::window
