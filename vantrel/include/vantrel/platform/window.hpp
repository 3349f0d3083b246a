#pragma once
// The platform/ folder, the bottom layer of the game program (docs/architecture.md): the thin
// layers over SDL2 and the operating system, windows with their event loop and the game
// controllers. It includes only the libraries.
//
// The windowing library as the game sees it: windows, their events, and an event loop that
// calls four callbacks (resumed, window event, about to wait, user event).
//
// The loop sleeps as its control flow says (poll, wait, wait until an instant); redraw requests
// are the layer's own flag, turned into one `RedrawRequested` event per window after the events
// that were waiting; user events carry nothing and only wake the loop (any thread may post one
// through an `EventLoopProxy`). `create_sdl_event_loop` is the SDL2 implementation; tests drive
// the handlers with scripted events instead. Nothing here includes SDL.
//
// Keys are named by their physical position with the W3C UI Events code values ("KeyA",
// "Enter", "NumpadEnter", "F11"), so a layout never moves a key; the logical key carries what
// the layout makes of it (a named key or the text typed). Gamepads are the pads layer's
// (pads.hpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantrel::platform {

// Physical keys, by their W3C UI Events code value (`key_code_name` gives it).
enum class KeyCode : std::uint16_t {
    Unidentified,
    // Writing system keys.
    Backquote, Backslash, BracketLeft, BracketRight, Comma,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    Equal, IntlBackslash, IntlRo, IntlYen,
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Minus, Period, Quote, Semicolon, Slash,
    // Functional keys.
    AltLeft, AltRight, Backspace, CapsLock, ContextMenu, ControlLeft, ControlRight, Enter,
    MetaLeft, MetaRight, ShiftLeft, ShiftRight, Space, Tab,
    Convert, KanaMode, NonConvert, Lang1, Lang2,
    // Control pad and arrows.
    Delete, End, Help, Home, Insert, PageDown, PageUp,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    // Numpad.
    NumLock, Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8,
    Numpad9, NumpadAdd, NumpadComma, NumpadDecimal, NumpadDivide, NumpadEnter, NumpadEqual,
    NumpadMultiply, NumpadSubtract,
    // Function section.
    Escape, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    PrintScreen, ScrollLock, Pause,
    // Media keys.
    AudioVolumeDown, AudioVolumeMute, AudioVolumeUp, MediaPlayPause, MediaStop,
    MediaTrackNext, MediaTrackPrevious,
    Count_,  // not a key: the number of codes
};

namespace detail {
inline constexpr std::array<std::string_view, static_cast<std::size_t>(KeyCode::Count_)> key_code_names{
    "Unidentified",
    "Backquote", "Backslash", "BracketLeft", "BracketRight", "Comma",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "Equal", "IntlBackslash", "IntlRo", "IntlYen",
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Minus", "Period", "Quote", "Semicolon", "Slash",
    "AltLeft", "AltRight", "Backspace", "CapsLock", "ContextMenu", "ControlLeft", "ControlRight", "Enter",
    "MetaLeft", "MetaRight", "ShiftLeft", "ShiftRight", "Space", "Tab",
    "Convert", "KanaMode", "NonConvert", "Lang1", "Lang2",
    "Delete", "End", "Help", "Home", "Insert", "PageDown", "PageUp",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "NumLock", "Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4", "Numpad5", "Numpad6", "Numpad7", "Numpad8",
    "Numpad9", "NumpadAdd", "NumpadComma", "NumpadDecimal", "NumpadDivide", "NumpadEnter", "NumpadEqual",
    "NumpadMultiply", "NumpadSubtract",
    "Escape", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
    "PrintScreen", "ScrollLock", "Pause",
    "AudioVolumeDown", "AudioVolumeMute", "AudioVolumeUp", "MediaPlayPause", "MediaStop",
    "MediaTrackNext", "MediaTrackPrevious",
};
static_assert(key_code_names.back() == "MediaTrackPrevious", "one name per key code");
}  // namespace detail

// The W3C code value of a physical key ("KeyA", "NumpadEnter"); "Unidentified" out of range.
constexpr std::string_view key_code_name(KeyCode code) {
    const auto i = static_cast<std::size_t>(code);
    return i < detail::key_code_names.size() ? detail::key_code_names[i] : detail::key_code_names[0];
}

// The physical key of a W3C code value, if it is one of ours.
constexpr std::optional<KeyCode> key_code_from_name(std::string_view name) {
    for (std::size_t i = 1; i < detail::key_code_names.size(); ++i)
        if (detail::key_code_names[i] == name) return static_cast<KeyCode>(i);
    return std::nullopt;
}

// The keys whose logical meaning is no text.
enum class NamedKey : std::uint8_t {
    Alt, Control, Shift, Meta, CapsLock, NumLock, ScrollLock,
    Enter, Tab, Space, Backspace, Delete, Insert, Escape,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp, End, Home, PageDown, PageUp,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    ContextMenu, PrintScreen, Pause,
};

// What the keyboard layout makes of a key: a named key, the text it types (one character as
// UTF-8, as the layout gives it, without modifiers applied), or nothing known.
struct LogicalKey {
    struct Unidentified {
        bool operator==(const Unidentified&) const = default;
    };
    std::variant<Unidentified, NamedKey, std::string> value;

    bool is_named(NamedKey k) const {
        const auto* n = std::get_if<NamedKey>(&value);
        return n != nullptr && *n == k;
    }
    // The text typed, or null for a named or unidentified key.
    const std::string* text() const { return std::get_if<std::string>(&value); }
    bool operator==(const LogicalKey&) const = default;
};

enum class ElementState : std::uint8_t { Pressed, Released };

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;  // the logo key
    bool operator==(const Modifiers&) const = default;
};

struct KeyEvent {
    KeyCode physical = KeyCode::Unidentified;
    LogicalKey logical;
    ElementState state = ElementState::Pressed;
    bool repeat = false;  // a press the keyboard's auto-repeat made
    bool operator==(const KeyEvent&) const = default;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };

// Wheel movement: positive y turns the wheel away from the user, positive x to the right.
struct ScrollDelta {
    enum class Unit : std::uint8_t { Lines, Pixels };
    Unit unit = Unit::Lines;
    double x = 0.0;
    double y = 0.0;
    bool operator==(const ScrollDelta&) const = default;
};

// Physical pixels.
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// The events of one window, named after what the Parts react to.
struct WindowEvent {
    struct Resized { PhysicalSize size; bool operator==(const Resized&) const = default; };
    struct CloseRequested { bool operator==(const CloseRequested&) const = default; };
    struct Focused { bool focused = false; bool operator==(const Focused&) const = default; };
    struct ModifiersChanged { Modifiers state; bool operator==(const ModifiersChanged&) const = default; };
    struct Keyboard { KeyEvent event; bool operator==(const Keyboard&) const = default; };
    // Pointer position in physical pixels from the inner area's top-left corner.
    struct CursorMoved { double x = 0.0, y = 0.0; bool operator==(const CursorMoved&) const = default; };
    struct CursorEntered { bool operator==(const CursorEntered&) const = default; };
    struct CursorLeft { bool operator==(const CursorLeft&) const = default; };
    struct MouseInput {
        ElementState state = ElementState::Pressed;
        MouseButton button = MouseButton::Left;
        bool operator==(const MouseInput&) const = default;
    };
    struct MouseWheel { ScrollDelta delta; bool operator==(const MouseWheel&) const = default; };
    struct DroppedFile { std::filesystem::path path; bool operator==(const DroppedFile&) const = default; };
    struct RedrawRequested { bool operator==(const RedrawRequested&) const = default; };

    std::variant<Resized, CloseRequested, Focused, ModifiersChanged, Keyboard, CursorMoved,
                 CursorEntered, CursorLeft, MouseInput, MouseWheel, DroppedFile, RedrawRequested>
        value;

    template <class T> const T* get() const { return std::get_if<T>(&value); }
    bool operator==(const WindowEvent&) const = default;
};

using WindowId = std::uint32_t;

// An icon from straight RGBA pixels, rows top first, 4 × width × height bytes.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// An icon of `width` × `height` from its RGBA bytes, or the reason the library takes none.
inline std::expected<WindowIcon, std::string> make_window_icon(std::uint32_t width, std::uint32_t height,
                                                               std::vector<std::uint8_t> rgba) {
    if (width == 0 || height == 0) return std::unexpected(std::string("the icon has no pixels"));
    const std::uint64_t needed = std::uint64_t{4} * width * height;
    if (rgba.size() != needed)
        return std::unexpected("the icon's " + std::to_string(rgba.size()) + " bytes are not the " +
                               std::to_string(needed) + " of " + std::to_string(width) + "x" +
                               std::to_string(height) + " RGBA pixels");
    return WindowIcon{width, height, std::move(rgba)};
}

struct WindowAttributes {
    std::string title;
    // Made for OpenGL from the start (the backend list holds OpenGL alone); otherwise for
    // Vulkan where the system has its loader, and remade for OpenGL when a context is asked for.
    bool opengl = false;
    PhysicalSize inner_size{1280, 800};
    bool fullscreen = false;  // borderless full screen on the current monitor
    std::optional<WindowIcon> taskbar_icon;   // the large icon
    std::optional<WindowIcon> title_bar_icon;  // the small icon (used where the system has one)
};

// An OpenGL 3.3 core context with an sRGB-capable default framebuffer, on a window or on a
// hidden one. It is made current on the thread that made it and released there before it is
// handed over; from then on the thread that draws makes it current and calls the rest there.
// It keeps its window open until it goes.
class GlContext {
public:
    virtual ~GlContext() = default;
    // Makes the context current on the calling thread, or releases it from that thread.
    virtual std::expected<void, std::string> make_current(bool current) = 0;
    // The address of a GL entry point, or null.
    virtual void* proc_address(const char* name) = 0;
    // False for the hidden window of a headless context, whose framebuffer nobody sees.
    virtual bool has_window() const = 0;
    // The default framebuffer's size in pixels.
    virtual PhysicalSize drawable_size() const = 0;
    virtual void swap_buffers() = 0;
    // 1: wait for the vertical blank, 0: do not; false when the driver refuses.
    virtual bool set_swap_interval(int interval) = 0;
};

// One open window; shared between its owners, closed when the last handle goes.
class Window {
public:
    virtual ~Window() = default;
    virtual WindowId id() const = 0;
    virtual PhysicalSize inner_size() const = 0;
    virtual std::string title() const = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual bool is_fullscreen() const = 0;
    // Borderless full screen on the window's current monitor, or back to a window.
    virtual void set_fullscreen(bool on) = 0;
    // Returns once the library has applied it.
    virtual void set_cursor_visible(bool visible) = 0;
    // Sets the layer's redraw flag; the loop delivers one RedrawRequested for it.
    virtual void request_redraw() = 0;

    // The refresh rate of the window's monitor in millihertz, when the system tells it.
    virtual std::optional<std::uint32_t> refresh_millihertz() const = 0;

    // Vulkan glue without Vulkan types: the instance extensions a surface needs, and a
    // VkSurfaceKHR (as its 64-bit handle) made on the given VkInstance.
    virtual std::expected<std::vector<std::string>, std::string> vulkan_instance_extensions() const = 0;
    virtual std::expected<std::uint64_t, std::string> create_vulkan_surface(void* vk_instance) const = 0;

    // An OpenGL context on this window. A window made for Vulkan cannot take one: it is made
    // anew for OpenGL first, with its title, icon, size, position and full screen, and keeps
    // its id (a Vulkan surface made on the old one must be gone by then). One context at a time.
    virtual std::expected<std::shared_ptr<GlContext>, std::string> create_gl_context() {
        return std::unexpected(std::string("this window cannot hold an OpenGL context"));
    }
    // Whether the window is made for OpenGL (then it has no Vulkan surface).
    virtual bool is_opengl() const { return false; }
};

// How the loop waits once the events are handled.
struct ControlFlow {
    enum class Kind : std::uint8_t { Poll, Wait, WaitUntil };
    Kind kind = Kind::Wait;
    std::chrono::steady_clock::time_point until{};  // WaitUntil only

    static ControlFlow poll() { return {Kind::Poll, {}}; }
    static ControlFlow wait() { return {Kind::Wait, {}}; }
    static ControlFlow wait_until(std::chrono::steady_clock::time_point t) { return {Kind::WaitUntil, t}; }
    bool operator==(const ControlFlow&) const = default;
};

// Wakes a loop from any thread; a wake after the loop has ended does nothing.
class EventLoopProxy {
public:
    virtual ~EventLoopProxy() = default;
    virtual void wake_up() = 0;
};

// The loop as its handlers see it while it runs.
class ActiveEventLoop {
public:
    virtual ~ActiveEventLoop() = default;
    // The instance extensions a Vulkan surface of this loop's windows needs (the early
    // bring-up makes its instance before there is a window); none where unknown.
    virtual std::vector<std::string> vulkan_instance_extensions() const { return {}; }
    virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowAttributes& attributes) = 0;
    virtual void set_control_flow(ControlFlow flow) = 0;
    virtual ControlFlow control_flow() const = 0;
    // Ends the loop after the current callback.
    virtual void exit() = 0;
    virtual bool exiting() const = 0;
    virtual std::shared_ptr<EventLoopProxy> proxy() = 0;
};

// The four callbacks. `resumed` comes once when the loop starts, before any window event;
// `about_to_wait` each time the events that were waiting have been handled, just before the
// loop sleeps as the control flow says.
class ApplicationHandler {
public:
    virtual ~ApplicationHandler() = default;
    virtual void resumed(ActiveEventLoop& loop) = 0;
    virtual void window_event(ActiveEventLoop& loop, WindowId window, const WindowEvent& event) = 0;
    virtual void about_to_wait(ActiveEventLoop& /*loop*/) {}
    virtual void user_event(ActiveEventLoop& /*loop*/) {}
};

class EventLoop : public ActiveEventLoop {
public:
    // Runs until a handler calls `exit`; an error of the library ends it with its message.
    virtual std::expected<void, std::string> run(ApplicationHandler& handler) = 0;
};

// The SDL2 loop; fails with SDL's message when its video part cannot start (no display).
// One per process, on the main thread.
std::expected<std::unique_ptr<EventLoop>, std::string> create_sdl_event_loop();

// A context on a hidden window for work without a window (the headless start where the system
// has no surfaceless OpenGL: Windows). Starts SDL's video part when it is not running; on the
// main thread only where the system asks it (the loop's thread).
std::expected<std::shared_ptr<GlContext>, std::string> create_hidden_gl_context();

// A message box with the error icon and no owner window; false when it could not be shown.
bool show_error_box(const std::string& title, const std::string& text);

}  // namespace vantrel::platform
