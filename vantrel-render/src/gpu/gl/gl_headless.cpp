/*
 * Makes an OpenGL 3.3 core context without a window or surface, through an EGL library opened at
 * run time. The factory opens the library, resolves the entry points, initialises a display,
 * chooses a configuration and creates the context; each step needs the one before it, and the
 * first failure ends the work with an error that says which step it was. The handles are then
 * wrapped in a GlContext, which has to be made current before OpenGL calls work. On Windows the
 * factory returns an error at once.
 */
#include <fmt/format.h>

#include "vantrel/gpu/gl_context.hpp"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace vantrel::gpu {

#if defined(_WIN32)

std::expected<std::shared_ptr<GlContext>, Error> create_headless_gl_context() {
    return std::unexpected(Error("headless OpenGL context: this build has no EGL (a hidden window serves instead)"));
}

#else

namespace {

// The EGL entry points and values a surfaceless context needs, from libEGL.so.1 at run time.
namespace egl {
using Display = void*;
using Config = void*;
using Context = void*;
using Surface = void*;
using Int = std::int32_t;
using Boolean = unsigned int;
// Ends an attribute list. Unlike the OpenGL constant of the same name it isn't 0, so a list closed
// with 0 would be read past its end.
inline constexpr Int NONE = 0x3038;
inline constexpr Int RENDERABLE_TYPE = 0x3040;
inline constexpr Int OPENGL_BIT = 0x0008;
inline constexpr Int RED_SIZE = 0x3024;
inline constexpr Int GREEN_SIZE = 0x3023;
inline constexpr Int BLUE_SIZE = 0x3022;
inline constexpr Int ALPHA_SIZE = 0x3021;
inline constexpr Int SURFACE_TYPE = 0x3033;
inline constexpr unsigned int OPENGL_API = 0x30A2;
inline constexpr Int CONTEXT_MAJOR_VERSION = 0x3098;
inline constexpr Int CONTEXT_MINOR_VERSION = 0x30FB;
inline constexpr Int CONTEXT_OPENGL_PROFILE_MASK = 0x30FD;
inline constexpr Int CONTEXT_OPENGL_CORE_PROFILE_BIT = 0x1;
inline constexpr unsigned int PLATFORM_SURFACELESS_MESA = 0x31DD;
inline constexpr Int EXTENSIONS = 0x3055;

// Filled by create_headless_gl_context and copied into the context object, which still needs it in
// its destructor.
struct Functions {
    void* (*GetProcAddress)(const char*) = nullptr;
    Display (*GetPlatformDisplayEXT)(unsigned int, void*, const Int*) = nullptr;
    Boolean (*Initialize)(Display, Int*, Int*) = nullptr;
    Boolean (*BindAPI)(unsigned int) = nullptr;
    Boolean (*ChooseConfig)(Display, const Int*, Config*, Int, Int*) = nullptr;
    Context (*CreateContext)(Display, Config, Context, const Int*) = nullptr;
    Boolean (*DestroyContext)(Display, Context) = nullptr;
    Boolean (*MakeCurrent)(Display, Surface, Surface, Context) = nullptr;
    Int (*GetError)() = nullptr;
    const char* (*QueryString)(Display, Int) = nullptr;
};
}  // namespace egl

// Owns the EGL context alone; the display and the library are borrowed. With no surface behind it,
// the drawable size is zero and swapping does nothing.
class HeadlessContext final : public GlContext {
public:
    HeadlessContext(void* library, egl::Functions f, egl::Display display, egl::Context context)
        : library_(library), egl_(f), display_(display), context_(context) {}
    ~HeadlessContext() override {
        // If the context is still current on some thread, EGL puts the destruction off until it is
        // released there.
        egl_.DestroyContext(display_, context_);
        // The display and the library stay: EGL keeps one display per platform for the whole
        // process, and other contexts may still be on it.
        (void)library_;
    }
    std::expected<void, Error> make_current(bool current) override {
        // The null surfaces rely on the driver accepting a context without one. With a null
        // context as well, the call releases whatever is current on the calling thread.
        const bool ok = current ? egl_.MakeCurrent(display_, nullptr, nullptr, context_)
                                : egl_.MakeCurrent(display_, nullptr, nullptr, nullptr);
        if (!ok) return std::unexpected(Error(fmt::format("eglMakeCurrent failed (EGL error {:#x})", egl_.GetError())));
        return {};
    }
    // A non-null result doesn't prove that the driver implements the function, since EGL may hand
    // out a stub for a name it knows; read_caps also looks at the version and the extensions.
    void* proc_address(const char* name) override { return egl_.GetProcAddress(name); }
    bool has_window() const override { return false; }
    std::pair<std::uint32_t, std::uint32_t> drawable_size() const override { return {0, 0}; }
    void swap_buffers() override {}
    bool set_swap_interval(int) override { return false; }
    std::string maker() const override { return "EGL (surfaceless)"; }

private:
    void* library_;
    egl::Functions egl_;
    egl::Display display_;
    egl::Context context_;
};

}  // namespace

std::expected<std::shared_ptr<GlContext>, Error> create_headless_gl_context() {
    auto fail = [](const std::string& detail) {
        return std::unexpected(Error(fmt::format("headless OpenGL context: {}", detail)));
    };
    // Loaded once and kept for the process's life, like the display made on it.
    static void* const library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    // A failed load is remembered too: the static is initialised once, so later calls end here
    // without trying again.
    if (!library) return fail("libEGL.so.1 is missing (Debian package libegl1)");
    egl::Functions f;
    f.GetProcAddress = reinterpret_cast<void* (*)(const char*)>(dlsym(library, "eglGetProcAddress"));
    if (!f.GetProcAddress) return fail("libEGL.so.1 has no eglGetProcAddress");
    // Looks for an exported symbol first and then asks eglGetProcAddress, the usual way to
    // extension functions such as eglGetPlatformDisplayEXT.
    auto load = [&](auto& slot, const char* name) {
        void* p = dlsym(library, name);
        if (!p) p = f.GetProcAddress(name);
        // decltype(slot) is a reference to a function pointer, and the reference has to go so that
        // the cast yields a plain pointer value.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
        return slot != nullptr;
    };
    // The braced list runs all nine loads, from left to right, before the loop looks at the first
    // result.
    for (bool ok : {load(f.GetPlatformDisplayEXT, "eglGetPlatformDisplayEXT"), load(f.Initialize, "eglInitialize"),
                    load(f.BindAPI, "eglBindAPI"), load(f.ChooseConfig, "eglChooseConfig"),
                    load(f.CreateContext, "eglCreateContext"), load(f.DestroyContext, "eglDestroyContext"),
                    load(f.MakeCurrent, "eglMakeCurrent"), load(f.GetError, "eglGetError"),
                    load(f.QueryString, "eglQueryString")})
        if (!ok) return fail("libEGL.so.1 lacks an entry point (eglGetPlatformDisplayEXT needs EGL_EXT_platform_base)");
    egl::Display display = f.GetPlatformDisplayEXT(egl::PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
    if (!display) return fail("no display on the surfaceless platform (EGL_MESA_platform_surfaceless)");
    egl::Int major = 0, minor = 0;
    // Initialising a display that is already initialised is allowed, so a second context in the
    // same process can take this path again.
    if (!f.Initialize(display, &major, &minor))
        return fail(fmt::format("eglInitialize failed (EGL error {:#x})", f.GetError()));
    // EGL keeps the bound API per thread and starts with OpenGL ES, so without this call
    // CreateContext would not make a desktop context.
    if (!f.BindAPI(egl::OPENGL_API)) return fail("EGL offers no desktop OpenGL");
    // A SURFACE_TYPE of 0 asks for no surface support. Left out, it would default to window
    // surfaces and could rule out the configurations of this platform.
    const egl::Int config_attributes[] = {egl::RENDERABLE_TYPE, egl::OPENGL_BIT, egl::SURFACE_TYPE, 0,
                                          egl::RED_SIZE, 8, egl::GREEN_SIZE, 8, egl::BLUE_SIZE, 8,
                                          egl::ALPHA_SIZE, 8, egl::NONE};
    egl::Config config = nullptr;
    egl::Int count = 0;
    // ChooseConfig also succeeds when nothing matches, so the count has to be tested as well.
    if (!f.ChooseConfig(display, config_attributes, &config, 1, &count) || count < 1)
        return fail("no EGL configuration for OpenGL");
    // The version is a minimum: the driver may return a later one that is compatible with 3.3
    // core.
    const egl::Int context_attributes[] = {egl::CONTEXT_MAJOR_VERSION, 3, egl::CONTEXT_MINOR_VERSION, 3,
                                           egl::CONTEXT_OPENGL_PROFILE_MASK, egl::CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                           egl::NONE};
    egl::Context context = f.CreateContext(display, config, nullptr, context_attributes);
    if (!context) return fail(fmt::format("no OpenGL 3.3 core context (EGL error {:#x})", f.GetError()));
    // Made on this thread, current on none: the backend makes it current on its own thread.
    return std::shared_ptr<GlContext>(std::make_shared<HeadlessContext>(library, f, display, context));
}

#endif

}  // namespace vantrel::gpu
