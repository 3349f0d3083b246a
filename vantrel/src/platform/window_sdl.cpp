// The event loop and windows over SDL2. SDL stays in this file: the rest of the game sees the
// types of platform/window.hpp.

#include <SDL.h>
#include <SDL_vulkan.h>
#ifdef _WIN32
#include <SDL_syswm.h>
#include <windows.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "vantrel/formats/text_decode.hpp"
#include "vantrel/platform/window.hpp"

namespace vantrel::platform {

namespace {

std::string sdl_error() { return SDL_GetError(); }

// SDL's scancodes (the USB HID usage of the key's position) to the W3C code values.
KeyCode key_code(SDL_Scancode s) {
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (s - SDL_SCANCODE_A));
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit1) + (s - SDL_SCANCODE_1));
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (s - SDL_SCANCODE_F1));
    if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::F13) + (s - SDL_SCANCODE_F13));
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9)
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Numpad1) + (s - SDL_SCANCODE_KP_1));
    switch (s) {
    case SDL_SCANCODE_0: return KeyCode::Digit0;
    case SDL_SCANCODE_RETURN: return KeyCode::Enter;
    case SDL_SCANCODE_ESCAPE: return KeyCode::Escape;
    case SDL_SCANCODE_BACKSPACE: return KeyCode::Backspace;
    case SDL_SCANCODE_TAB: return KeyCode::Tab;
    case SDL_SCANCODE_SPACE: return KeyCode::Space;
    case SDL_SCANCODE_MINUS: return KeyCode::Minus;
    case SDL_SCANCODE_EQUALS: return KeyCode::Equal;
    case SDL_SCANCODE_LEFTBRACKET: return KeyCode::BracketLeft;
    case SDL_SCANCODE_RIGHTBRACKET: return KeyCode::BracketRight;
    case SDL_SCANCODE_BACKSLASH: return KeyCode::Backslash;
    case SDL_SCANCODE_NONUSHASH: return KeyCode::Backslash;
    case SDL_SCANCODE_SEMICOLON: return KeyCode::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return KeyCode::Quote;
    case SDL_SCANCODE_GRAVE: return KeyCode::Backquote;
    case SDL_SCANCODE_COMMA: return KeyCode::Comma;
    case SDL_SCANCODE_PERIOD: return KeyCode::Period;
    case SDL_SCANCODE_SLASH: return KeyCode::Slash;
    case SDL_SCANCODE_CAPSLOCK: return KeyCode::CapsLock;
    case SDL_SCANCODE_PRINTSCREEN: return KeyCode::PrintScreen;
    case SDL_SCANCODE_SCROLLLOCK: return KeyCode::ScrollLock;
    case SDL_SCANCODE_PAUSE: return KeyCode::Pause;
    case SDL_SCANCODE_INSERT: return KeyCode::Insert;
    case SDL_SCANCODE_HOME: return KeyCode::Home;
    case SDL_SCANCODE_PAGEUP: return KeyCode::PageUp;
    case SDL_SCANCODE_DELETE: return KeyCode::Delete;
    case SDL_SCANCODE_END: return KeyCode::End;
    case SDL_SCANCODE_PAGEDOWN: return KeyCode::PageDown;
    case SDL_SCANCODE_RIGHT: return KeyCode::ArrowRight;
    case SDL_SCANCODE_LEFT: return KeyCode::ArrowLeft;
    case SDL_SCANCODE_DOWN: return KeyCode::ArrowDown;
    case SDL_SCANCODE_UP: return KeyCode::ArrowUp;
    case SDL_SCANCODE_NUMLOCKCLEAR: return KeyCode::NumLock;
    case SDL_SCANCODE_KP_DIVIDE: return KeyCode::NumpadDivide;
    case SDL_SCANCODE_KP_MULTIPLY: return KeyCode::NumpadMultiply;
    case SDL_SCANCODE_KP_MINUS: return KeyCode::NumpadSubtract;
    case SDL_SCANCODE_KP_PLUS: return KeyCode::NumpadAdd;
    case SDL_SCANCODE_KP_ENTER: return KeyCode::NumpadEnter;
    case SDL_SCANCODE_KP_0: return KeyCode::Numpad0;
    case SDL_SCANCODE_KP_PERIOD: return KeyCode::NumpadDecimal;
    case SDL_SCANCODE_KP_EQUALS: return KeyCode::NumpadEqual;
    case SDL_SCANCODE_KP_COMMA: return KeyCode::NumpadComma;
    case SDL_SCANCODE_NONUSBACKSLASH: return KeyCode::IntlBackslash;
    case SDL_SCANCODE_INTERNATIONAL1: return KeyCode::IntlRo;
    case SDL_SCANCODE_INTERNATIONAL2: return KeyCode::KanaMode;
    case SDL_SCANCODE_INTERNATIONAL3: return KeyCode::IntlYen;
    case SDL_SCANCODE_INTERNATIONAL4: return KeyCode::Convert;
    case SDL_SCANCODE_INTERNATIONAL5: return KeyCode::NonConvert;
    case SDL_SCANCODE_LANG1: return KeyCode::Lang1;
    case SDL_SCANCODE_LANG2: return KeyCode::Lang2;
    case SDL_SCANCODE_APPLICATION: return KeyCode::ContextMenu;
    case SDL_SCANCODE_HELP: return KeyCode::Help;
    case SDL_SCANCODE_LCTRL: return KeyCode::ControlLeft;
    case SDL_SCANCODE_LSHIFT: return KeyCode::ShiftLeft;
    case SDL_SCANCODE_LALT: return KeyCode::AltLeft;
    case SDL_SCANCODE_LGUI: return KeyCode::MetaLeft;
    case SDL_SCANCODE_RCTRL: return KeyCode::ControlRight;
    case SDL_SCANCODE_RSHIFT: return KeyCode::ShiftRight;
    case SDL_SCANCODE_RALT: return KeyCode::AltRight;
    case SDL_SCANCODE_RGUI: return KeyCode::MetaRight;
    case SDL_SCANCODE_MUTE: return KeyCode::AudioVolumeMute;
    case SDL_SCANCODE_VOLUMEUP: return KeyCode::AudioVolumeUp;
    case SDL_SCANCODE_VOLUMEDOWN: return KeyCode::AudioVolumeDown;
    case SDL_SCANCODE_AUDIONEXT: return KeyCode::MediaTrackNext;
    case SDL_SCANCODE_AUDIOPREV: return KeyCode::MediaTrackPrevious;
    case SDL_SCANCODE_AUDIOSTOP: return KeyCode::MediaStop;
    case SDL_SCANCODE_AUDIOPLAY: return KeyCode::MediaPlayPause;
    default: return KeyCode::Unidentified;
    }
}

std::string utf8(std::uint32_t c) {
    std::string out;
    append_utf8(out, static_cast<char32_t>(c));
    return out;
}

LogicalKey logical_key(SDL_Keycode k) {
    const std::pair<SDL_Keycode, NamedKey> named[] = {
        {SDLK_LALT, NamedKey::Alt}, {SDLK_RALT, NamedKey::Alt}, {SDLK_LCTRL, NamedKey::Control},
        {SDLK_RCTRL, NamedKey::Control}, {SDLK_LSHIFT, NamedKey::Shift}, {SDLK_RSHIFT, NamedKey::Shift},
        {SDLK_LGUI, NamedKey::Meta}, {SDLK_RGUI, NamedKey::Meta}, {SDLK_CAPSLOCK, NamedKey::CapsLock},
        {SDLK_NUMLOCKCLEAR, NamedKey::NumLock}, {SDLK_SCROLLLOCK, NamedKey::ScrollLock},
        {SDLK_RETURN, NamedKey::Enter}, {SDLK_KP_ENTER, NamedKey::Enter}, {SDLK_TAB, NamedKey::Tab},
        {SDLK_SPACE, NamedKey::Space}, {SDLK_BACKSPACE, NamedKey::Backspace}, {SDLK_DELETE, NamedKey::Delete},
        {SDLK_INSERT, NamedKey::Insert}, {SDLK_ESCAPE, NamedKey::Escape}, {SDLK_DOWN, NamedKey::ArrowDown},
        {SDLK_LEFT, NamedKey::ArrowLeft}, {SDLK_RIGHT, NamedKey::ArrowRight}, {SDLK_UP, NamedKey::ArrowUp},
        {SDLK_END, NamedKey::End}, {SDLK_HOME, NamedKey::Home}, {SDLK_PAGEDOWN, NamedKey::PageDown},
        {SDLK_PAGEUP, NamedKey::PageUp}, {SDLK_F1, NamedKey::F1}, {SDLK_F2, NamedKey::F2}, {SDLK_F3, NamedKey::F3},
        {SDLK_F4, NamedKey::F4}, {SDLK_F5, NamedKey::F5}, {SDLK_F6, NamedKey::F6}, {SDLK_F7, NamedKey::F7},
        {SDLK_F8, NamedKey::F8}, {SDLK_F9, NamedKey::F9}, {SDLK_F10, NamedKey::F10}, {SDLK_F11, NamedKey::F11},
        {SDLK_F12, NamedKey::F12}, {SDLK_APPLICATION, NamedKey::ContextMenu},
        {SDLK_PRINTSCREEN, NamedKey::PrintScreen}, {SDLK_PAUSE, NamedKey::Pause},
    };
    for (const auto& [code, name] : named)
        if (code == k) return LogicalKey{name};
    // Keys that type a character have their code point as the key code.
    if ((k & SDLK_SCANCODE_MASK) == 0 && k >= 0x20 && k != 0x7F) return LogicalKey{utf8(static_cast<std::uint32_t>(k))};
    return LogicalKey{LogicalKey::Unidentified{}};
}

Modifiers modifiers(Uint16 m) {
    return Modifiers{.shift = (m & KMOD_SHIFT) != 0,
                     .control = (m & KMOD_CTRL) != 0,
                     .alt = (m & KMOD_ALT) != 0,
                     .meta = (m & KMOD_GUI) != 0};
}

MouseButton mouse_button(Uint8 b) {
    switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    default: return MouseButton::Other;
    }
}

// Shared by the loop and its proxies: a wake after the loop is gone does nothing.
struct WakeTarget {
    std::mutex mutex;
    bool alive = true;
    Uint32 event_type = 0;
};

class SdlProxy final : public EventLoopProxy {
public:
    explicit SdlProxy(std::shared_ptr<WakeTarget> target) : target_(std::move(target)) {}
    void wake_up() override {
        std::lock_guard lock(target_->mutex);
        if (!target_->alive) return;
        SDL_Event e{};
        e.type = target_->event_type;
        SDL_PushEvent(&e);
    }

private:
    std::shared_ptr<WakeTarget> target_;
};

struct Redraws {
    std::mutex mutex;
    std::vector<WindowId> pending;
};

// SDL's window ids to the ids the game knows: a window made anew for OpenGL keeps its first id.
struct WindowIds {
    std::mutex mutex;
    std::map<Uint32, WindowId> remade;
    WindowId game_id(Uint32 sdl_id) {
        std::lock_guard lock(mutex);
        const auto it = remade.find(sdl_id);
        return it == remade.end() ? sdl_id : it->second;
    }
};

// The SDL window itself, shared by the `Window` and the OpenGL context made on it, which must
// not outlive it.
struct SdlWindowCore {
    SDL_Window* window = nullptr;
    explicit SdlWindowCore(SDL_Window* w) : window(w) {}
    SdlWindowCore(const SdlWindowCore&) = delete;
    SdlWindowCore& operator=(const SdlWindowCore&) = delete;
    ~SdlWindowCore() {
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

bool made_for_gl(SDL_Window* w) { return (SDL_GetWindowFlags(w) & SDL_WINDOW_OPENGL) != 0; }

// The drawable's size in pixels (more than the window's points on a high-density display).
std::pair<int, int> drawable_pixels(SDL_Window* w) {
    int pw = 0, ph = 0;
    if (made_for_gl(w)) SDL_GL_GetDrawableSize(w, &pw, &ph);
    else SDL_Vulkan_GetDrawableSize(w, &pw, &ph);
    return {std::max(pw, 0), std::max(ph, 0)};
}

// What every OpenGL window and context of the game asks for, set before the window is made
// (X11 picks the window's visual from it) and again before the context: 3.3 core, double
// buffered, 8 bits a colour channel with an sRGB-capable default framebuffer (the frames are
// drawn into sRGB targets, as on Vulkan). No depth, stencil or samples: the world pass draws
// into textures of its own and the default framebuffer only receives finished frames.
void set_gl_attributes() {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 1);
}

class SdlGlContext final : public GlContext {
public:
    SdlGlContext(std::shared_ptr<SdlWindowCore> core, SDL_GLContext context, bool visible)
        : core_(std::move(core)), context_(context), visible_(visible) {}
    SdlGlContext(const SdlGlContext&) = delete;
    SdlGlContext& operator=(const SdlGlContext&) = delete;
    ~SdlGlContext() override { SDL_GL_DeleteContext(context_); }

    std::expected<void, std::string> make_current(bool current) override {
        if (SDL_GL_MakeCurrent(core_->window, current ? context_ : nullptr) != 0)
            return std::unexpected(fmt::format("{} the OpenGL context: {}", current ? "making current" : "releasing",
                                               sdl_error()));
        // SDL keeps the current window and context in data of the thread, which only threads
        // that SDL started free at their end: released, the thread gives it back.
        if (!current) SDL_TLSCleanup();
        return {};
    }
    void* proc_address(const char* name) override { return SDL_GL_GetProcAddress(name); }
    bool has_window() const override { return visible_; }
    PhysicalSize drawable_size() const override {
        const auto [w, h] = drawable_pixels(core_->window);
        return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    void swap_buffers() override {
        if (visible_) SDL_GL_SwapWindow(core_->window);
    }
    bool set_swap_interval(int interval) override { return SDL_GL_SetSwapInterval(interval) == 0; }

private:
    std::shared_ptr<SdlWindowCore> core_;
    SDL_GLContext context_;
    bool visible_;
};

// A 3.3 core context on `core`'s OpenGL window, released from this thread.
std::expected<std::shared_ptr<GlContext>, std::string> gl_context_on(const std::shared_ptr<SdlWindowCore>& core,
                                                                    bool visible) {
    set_gl_attributes();
    SDL_GLContext context = SDL_GL_CreateContext(core->window);
    if (context == nullptr) return std::unexpected(fmt::format("creating an OpenGL 3.3 core context: {}", sdl_error()));
    auto made = std::make_shared<SdlGlContext>(core, context, visible);
    if (auto released = made->make_current(false); !released) return std::unexpected(released.error());
    return std::shared_ptr<GlContext>(std::move(made));
}

SDL_Surface* icon_surface(const WindowIcon& icon) {
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{4} * icon.width * icon.height)
        return nullptr;
    // Bytes R, G, B, A in memory whatever the machine's byte order.
    return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()),
                                              static_cast<int>(icon.width), static_cast<int>(icon.height), 32,
                                              static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
}

void set_icon(SDL_Window* w, const std::optional<WindowIcon>& icon) {
    if (!icon) return;
    if (SDL_Surface* s = icon_surface(*icon)) {
        SDL_SetWindowIcon(w, s);
        SDL_FreeSurface(s);
    }
}

class SdlWindow final : public Window {
public:
    SdlWindow(SDL_Window* w, std::shared_ptr<Redraws> redraws, std::shared_ptr<WindowIds> ids,
              std::optional<WindowIcon> icon)
        : core_(std::make_shared<SdlWindowCore>(w)), id_(SDL_GetWindowID(w)), redraws_(std::move(redraws)),
          ids_(std::move(ids)), icon_(std::move(icon)) {}

    WindowId id() const override { return id_; }
    PhysicalSize inner_size() const override {
        const auto [w, h] = drawable_pixels(core_->window);
        return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    std::string title() const override { return SDL_GetWindowTitle(core_->window); }
    void set_title(const std::string& title) override { SDL_SetWindowTitle(core_->window, title.c_str()); }
    bool is_fullscreen() const override { return (SDL_GetWindowFlags(core_->window) & SDL_WINDOW_FULLSCREEN) != 0; }
    void set_fullscreen(bool on) override {
        SDL_SetWindowFullscreen(core_->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    void set_cursor_visible(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
    void request_redraw() override {
        std::lock_guard lock(redraws_->mutex);
        const WindowId me = id();
        if (std::find(redraws_->pending.begin(), redraws_->pending.end(), me) == redraws_->pending.end())
            redraws_->pending.push_back(me);
    }
    std::optional<std::uint32_t> refresh_millihertz() const override {
        SDL_Window* const w = core_->window;
#ifdef _WIN32
        // The current settings of the monitor that holds the window, as the system reports them.
        SDL_SysWMinfo wm{};
        SDL_VERSION(&wm.version);
        if (!SDL_GetWindowWMInfo(w, &wm) || wm.subsystem != SDL_SYSWM_WINDOWS) return std::nullopt;
        HMONITOR monitor = MonitorFromWindow(wm.info.win.window, MONITOR_DEFAULTTONEAREST);
        MONITORINFOEXW info{};
        info.cbSize = sizeof info;
        if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
        DEVMODEW settings{};
        settings.dmSize = sizeof settings;
        if (!EnumDisplaySettingsExW(info.szDevice, ENUM_CURRENT_SETTINGS, &settings, 0)) return std::nullopt;
        const std::uint32_t millihertz = static_cast<std::uint32_t>(settings.dmDisplayFrequency) * 1000u;
        if (millihertz == 0) return std::nullopt;
        return millihertz;
#else
        SDL_DisplayMode mode{};
        const int display = SDL_GetWindowDisplayIndex(w);
        if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return std::nullopt;
        return static_cast<std::uint32_t>(mode.refresh_rate) * 1000u;
#endif
    }
    std::expected<std::vector<std::string>, std::string> vulkan_instance_extensions() const override {
        // A window made without Vulkan (the system has no loader, or the window is OpenGL's)
        // needs none: the instance that follows fails and says why.
        if ((SDL_GetWindowFlags(core_->window) & SDL_WINDOW_VULKAN) == 0) return std::vector<std::string>{};
        unsigned n = 0;
        if (!SDL_Vulkan_GetInstanceExtensions(core_->window, &n, nullptr)) return std::unexpected(sdl_error());
        std::vector<const char*> names(n);
        if (!SDL_Vulkan_GetInstanceExtensions(core_->window, &n, names.data())) return std::unexpected(sdl_error());
        return std::vector<std::string>(names.begin(), names.begin() + n);
    }
    std::expected<std::uint64_t, std::string> create_vulkan_surface(void* vk_instance) const override {
        VkSurfaceKHR surface{};
        if (!SDL_Vulkan_CreateSurface(core_->window, static_cast<VkInstance>(vk_instance), &surface))
            return std::unexpected(sdl_error());
        return reinterpret_cast<std::uint64_t>(surface);
    }
    std::expected<std::shared_ptr<GlContext>, std::string> create_gl_context() override {
        if (!made_for_gl(core_->window))
            if (auto remade = remake_for_gl(); !remade) return std::unexpected(remade.error());
        return gl_context_on(core_, true);
    }
    bool is_opengl() const override { return made_for_gl(core_->window); }

private:
    // SDL gives a window either Vulkan or OpenGL, from its creation on: a new window takes the
    // old one's place, with its title, icon, position, size and full screen.
    std::expected<void, std::string> remake_for_gl() {
        SDL_Window* old = core_->window;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(old, &x, &y);
        SDL_GetWindowSize(old, &w, &h);
        const Uint32 kept = SDL_GetWindowFlags(old) & (SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_RESIZABLE |
                                                       SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_BORDERLESS |
                                                       SDL_WINDOW_HIDDEN);
        set_gl_attributes();
        SDL_Window* fresh = SDL_CreateWindow(SDL_GetWindowTitle(old), x, y, std::max(w, 1), std::max(h, 1),
                                             kept | SDL_WINDOW_OPENGL);
        if (fresh == nullptr) return std::unexpected(fmt::format("making the window for OpenGL: {}", sdl_error()));
        set_icon(fresh, icon_);
        {
            std::lock_guard lock(ids_->mutex);
            ids_->remade[SDL_GetWindowID(fresh)] = id_;
        }
        core_->window = fresh;
        SDL_DestroyWindow(old);
        SDL_RaiseWindow(fresh);
        return {};
    }

    std::shared_ptr<SdlWindowCore> core_;
    WindowId id_;
    std::shared_ptr<Redraws> redraws_;
    std::shared_ptr<WindowIds> ids_;
    std::optional<WindowIcon> icon_;  // what a window made anew shows again
};

class SdlEventLoop final : public EventLoop {
public:
    SdlEventLoop()
        : wake_(std::make_shared<WakeTarget>()), redraws_(std::make_shared<Redraws>()),
          ids_(std::make_shared<WindowIds>()) {}
    ~SdlEventLoop() override {
        {
            std::lock_guard lock(wake_->mutex);
            wake_->alive = false;
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    std::expected<void, std::string> start() {
        // The loop waits itself; the screen saver may blank the display as usual.
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error());
        // With no display answering SDL falls back to a driver that shows nothing, where
        // OpenGL would still draw: a game nobody sees. Only a driver asked for by name is taken.
        const char* driver = SDL_GetCurrentVideoDriver();
        const std::string_view name = driver ? driver : "";
        if ((name == "offscreen" || name == "dummy") && SDL_getenv("SDL_VIDEODRIVER") == nullptr)
            return std::unexpected(fmt::format("no display found (SDL's video fell back to its {} driver)", name));
        // Loaded now, so the instance extensions are known before the first window; a failure
        // shows again when a window is made.
        vulkan_ = SDL_Vulkan_LoadLibrary(nullptr) == 0;
        wake_->event_type = SDL_RegisterEvents(1);
        if (wake_->event_type == static_cast<Uint32>(-1)) return std::unexpected(std::string("no SDL user event left"));
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        return {};
    }

    std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& a) override {
        // Without a Vulkan library (no loader on the system) SDL refuses a Vulkan window, and
        // only OpenGL can draw: the window is made for it, or plain where OpenGL is missing too
        // (the GPU bring-up then says why it has no backend).
        const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                             (a.fullscreen ? static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP) : 0u);
        const bool opengl = a.opengl || !vulkan_;
        if (opengl) set_gl_attributes();
        const auto make = [&](Uint32 api) {
            return SDL_CreateWindow(a.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                    static_cast<int>(std::max(1u, a.inner_size.width)),
                                    static_cast<int>(std::max(1u, a.inner_size.height)), flags | api);
        };
        SDL_Window* w = make(opengl ? SDL_WINDOW_OPENGL : SDL_WINDOW_VULKAN);
        if (w == nullptr && !a.opengl && !vulkan_) w = make(0);
        if (w == nullptr) return std::unexpected(sdl_error());
        // SDL sets one icon; the large one serves the taskbar and the title bar alike.
        const std::optional<WindowIcon>& icon = a.taskbar_icon ? a.taskbar_icon : a.title_bar_icon;
        set_icon(w, icon);
        auto window = std::make_shared<SdlWindow>(w, redraws_, ids_, icon);
        last_window_ = window->id();
        return std::shared_ptr<Window>(std::move(window));
    }
    std::vector<std::string> vulkan_instance_extensions() const override {
        // SDL calls the video driver's own query without asking whether it has one: a driver
        // without Vulkan (no X display, SDL fell back to another) would crash the program.
        if (!vulkan_) return {};
        unsigned n = 0;
        if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, nullptr)) return {};
        std::vector<const char*> names(n);
        if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &n, names.data())) return {};
        return std::vector<std::string>(names.begin(), names.begin() + n);
    }
    void set_control_flow(ControlFlow flow) override { flow_ = flow; }
    ControlFlow control_flow() const override { return flow_; }
    void exit() override { exiting_ = true; }
    bool exiting() const override { return exiting_; }
    std::shared_ptr<EventLoopProxy> proxy() override { return std::make_shared<SdlProxy>(wake_); }

    std::expected<void, std::string> run(ApplicationHandler& handler) override {
        handler.resumed(*this);
        bool first = true;
        while (!exiting_) {
            if (!first) {
                SDL_Event e;
                if (wait_for_event(e)) dispatch(handler, e);
            }
            first = false;
            SDL_Event e;
            while (!exiting_ && SDL_PollEvent(&e)) dispatch(handler, e);
            if (exiting_) break;
            std::vector<WindowId> redraw;
            {
                std::lock_guard lock(redraws_->mutex);
                redraw.swap(redraws_->pending);
            }
            for (WindowId id : redraw) {
                if (exiting_) break;
                handler.window_event(*this, id, WindowEvent{WindowEvent::RedrawRequested{}});
            }
            if (exiting_) break;
            handler.about_to_wait(*this);
        }
        return {};
    }

private:
    // Sleeps as the control flow says; true when an event came. A redraw requested meanwhile
    // never waits.
    bool wait_for_event(SDL_Event& e) {
        bool redraw_pending = false;
        {
            std::lock_guard lock(redraws_->mutex);
            redraw_pending = !redraws_->pending.empty();
        }
        if (redraw_pending || flow_.kind == ControlFlow::Kind::Poll) return SDL_PollEvent(&e) == 1;
        if (flow_.kind == ControlFlow::Kind::Wait) return SDL_WaitEvent(&e) == 1;
        const auto now = std::chrono::steady_clock::now();
        if (flow_.until <= now) return SDL_PollEvent(&e) == 1;
        // Rounded up, so the loop never wakes before the instant.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(flow_.until - now).count();
        return SDL_WaitEventTimeout(&e, static_cast<int>(std::min<std::int64_t>(ms, 1 << 30))) == 1;
    }

    void dispatch(ApplicationHandler& handler, const SDL_Event& e) {
        if (e.type == wake_->event_type) {
            handler.user_event(*this);
            return;
        }
        const auto send = [&](Uint32 sdl_id, WindowEvent ev) { handler.window_event(*this, ids_->game_id(sdl_id), ev); };
        switch (e.type) {
        // SDL turns SIGINT and SIGTERM (a desktop's logout, a `kill`) into this: the game ends
        // as when its window is closed, with its save and settings written.
        case SDL_QUIT: handler.window_event(*this, last_window_, WindowEvent{WindowEvent::CloseRequested{}}); break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED: {
                SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
                int pw = e.window.data1, ph = e.window.data2;
                if (w) std::tie(pw, ph) = drawable_pixels(w);
                send(e.window.windowID, WindowEvent{WindowEvent::Resized{
                                            {static_cast<std::uint32_t>(std::max(pw, 0)),
                                             static_cast<std::uint32_t>(std::max(ph, 0))}}});
                break;
            }
            case SDL_WINDOWEVENT_CLOSE: send(e.window.windowID, WindowEvent{WindowEvent::CloseRequested{}}); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: send(e.window.windowID, WindowEvent{WindowEvent::Focused{true}}); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: send(e.window.windowID, WindowEvent{WindowEvent::Focused{false}}); break;
            case SDL_WINDOWEVENT_ENTER: send(e.window.windowID, WindowEvent{WindowEvent::CursorEntered{}}); break;
            case SDL_WINDOWEVENT_LEAVE: send(e.window.windowID, WindowEvent{WindowEvent::CursorLeft{}}); break;
            case SDL_WINDOWEVENT_EXPOSED:
                send(e.window.windowID, WindowEvent{WindowEvent::RedrawRequested{}});
                break;
            default: break;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The modifier state as it stands after this key, reported when it changed.
            const Modifiers now = modifiers(SDL_GetModState());
            if (now != modifiers_) {
                modifiers_ = now;
                send(e.key.windowID, WindowEvent{WindowEvent::ModifiersChanged{now}});
            }
            KeyEvent k;
            k.physical = key_code(e.key.keysym.scancode);
            k.logical = logical_key(e.key.keysym.sym);
            k.state = e.type == SDL_KEYDOWN ? ElementState::Pressed : ElementState::Released;
            k.repeat = e.key.repeat != 0;
            send(e.key.windowID, WindowEvent{WindowEvent::Keyboard{std::move(k)}});
            break;
        }
        case SDL_MOUSEMOTION: {
            // SDL reports points; the window's drawable may have more pixels.
            double scale = 1.0;
            if (SDL_Window* w = SDL_GetWindowFromID(e.motion.windowID)) {
                int ww = 0, wh = 0;
                SDL_GetWindowSize(w, &ww, &wh);
                const int pw = drawable_pixels(w).first;
                if (ww > 0 && pw > 0) scale = static_cast<double>(pw) / ww;
            }
            send(e.motion.windowID, WindowEvent{WindowEvent::CursorMoved{e.motion.x * scale, e.motion.y * scale}});
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            send(e.button.windowID,
                 WindowEvent{WindowEvent::MouseInput{
                     e.type == SDL_MOUSEBUTTONDOWN ? ElementState::Pressed : ElementState::Released,
                     mouse_button(e.button.button)}});
            break;
        case SDL_MOUSEWHEEL: {
            const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
            send(e.wheel.windowID, WindowEvent{WindowEvent::MouseWheel{
                                       ScrollDelta{ScrollDelta::Unit::Lines, flip * static_cast<double>(e.wheel.preciseX),
                                                   flip * static_cast<double>(e.wheel.preciseY)}}});
            break;
        }
        case SDL_DROPFILE:
            if (e.drop.file) {
                send(e.drop.windowID, WindowEvent{WindowEvent::DroppedFile{std::filesystem::path(reinterpret_cast<const char8_t*>(e.drop.file))}});
                SDL_free(e.drop.file);
            }
            break;
        default: break;
        }
    }

    std::shared_ptr<WakeTarget> wake_;
    std::shared_ptr<Redraws> redraws_;
    std::shared_ptr<WindowIds> ids_;
    ControlFlow flow_ = ControlFlow::wait();
    bool vulkan_ = false;  // the driver's Vulkan library is loaded
    bool exiting_ = false;
    WindowId last_window_ = 0;  // the window a quit is sent to
    Modifiers modifiers_;
};

}  // namespace

std::expected<std::unique_ptr<EventLoop>, std::string> create_sdl_event_loop() {
    auto loop = std::make_unique<SdlEventLoop>();
    if (auto started = loop->start(); !started) return std::unexpected(started.error());
    return std::unique_ptr<EventLoop>(std::move(loop));
}

std::expected<std::shared_ptr<GlContext>, std::string> create_hidden_gl_context() {
    // Counted by SDL: a loop started later starts and ends its own use.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return std::unexpected(fmt::format("starting SDL's video for a hidden OpenGL window: {}", sdl_error()));
    set_gl_attributes();
    SDL_Window* w = SDL_CreateWindow("vantrel", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (w == nullptr) return std::unexpected(fmt::format("making a hidden OpenGL window: {}", sdl_error()));
    return gl_context_on(std::make_shared<SdlWindowCore>(w), false);
}

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

}  // namespace

// The system's own box, with no owner window: the fatal report comes when no window may exist.
bool show_error_box(const std::string& title, const std::string& text) {
    return MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_OK | MB_ICONERROR) != 0;
}
#else
bool show_error_box(const std::string& title, const std::string& text) {
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), text.c_str(), nullptr) == 0;
}
#endif

}  // namespace vantrel::platform
