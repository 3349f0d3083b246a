// The OpenGL backend's window surface, on a window drawn off screen: the headless context with a
// framebuffer object of the test's own standing in for the window's default framebuffer, read
// back at every swap.

#ifndef _WIN32

#include <cstring>

#include "gpu_fixture.hpp"
#include "vantrel/gpu/gl_context.hpp"
#include "vantrel/gpu/readback.hpp"
#include "vantrel/gpu/surface.hpp"

namespace gpu = vantrel::gpu;

namespace {

// The few GL entry points the stand-in window needs, with the registry's values.
using GlGen = void (*)(int, unsigned*);
using GlBind = void (*)(unsigned, unsigned);
using GlTexImage = void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
using GlAttach = void (*)(unsigned, unsigned, unsigned, unsigned, int);
using GlReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
using GlPixelStore = void (*)(unsigned, int);
constexpr unsigned kTexture2d = 0x0DE1, kRgba8 = 0x8058, kRgba = 0x1908, kUnsignedByte = 0x1401;
// Binding kFramebuffer sets the draw and read targets together, while kReadFramebuffer sets the
// read target alone, so reading at a swap leaves the draw binding as it was.
constexpr unsigned kFramebuffer = 0x8D40, kReadFramebuffer = 0x8CA8, kColourAttachment0 = 0x8CE0;
constexpr unsigned kPackAlignment = 0x0D05;

// Wraps a real context and passes make_current and proc_address on to it, but says it has a window
// and names its own framebuffer object as that window's. The public fields record what the surface
// did to the window, so a test can look at them after configure and present.
class OffscreenWindow final : public gpu::GlContext {
public:
    // Only stores its arguments. The framebuffer object has to wait for make_current, because GL
    // calls need a current context.
    OffscreenWindow(std::shared_ptr<gpu::GlContext> inner, std::uint32_t w, std::uint32_t h)
        : inner_(std::move(inner)), width_(w), height_(h) {}

    // Builds the framebuffer object the first time the context becomes current. glGenFramebuffers
    // does not hand out the name 0, so framebuffer_ == 0 means it is not built yet and later calls
    // skip the block. A failed call, or one that releases the context, builds nothing and passes
    // the inner result through.
    std::expected<void, vantrel::Error> make_current(bool current) override {
        auto made = inner_->make_current(current);
        if (made && current && framebuffer_ == 0) {
            // The window's picture, RGBA8 like a window's default framebuffer.
            auto gen_textures = reinterpret_cast<GlGen>(proc_address("glGenTextures"));
            auto bind_texture = reinterpret_cast<GlBind>(proc_address("glBindTexture"));
            auto tex_image = reinterpret_cast<GlTexImage>(proc_address("glTexImage2D"));
            auto gen_framebuffers = reinterpret_cast<GlGen>(proc_address("glGenFramebuffers"));
            auto bind_framebuffer = reinterpret_cast<GlBind>(proc_address("glBindFramebuffer"));
            auto attach = reinterpret_cast<GlAttach>(proc_address("glFramebufferTexture2D"));
            unsigned texture = 0;
            gen_textures(1, &texture);
            bind_texture(kTexture2d, texture);
            // The null pointer reserves storage without filling it, so the picture is undefined
            // until something is drawn into the framebuffer.
            tex_image(kTexture2d, 0, static_cast<int>(kRgba8), static_cast<int>(width_), static_cast<int>(height_), 0,
                      kRgba, kUnsignedByte, nullptr);
            bind_texture(kTexture2d, 0);
            gen_framebuffers(1, &framebuffer_);
            bind_framebuffer(kFramebuffer, framebuffer_);
            attach(kFramebuffer, kColourAttachment0, kTexture2d, texture, 0);
            // Both bindings go back to 0, so code that runs next on this context does not draw
            // into the window by accident.
            bind_framebuffer(kFramebuffer, 0);
        }
        return made;
    }
    void* proc_address(const char* name) override { return inner_->proc_address(name); }
    bool has_window() const override { return true; }
    std::pair<std::uint32_t, std::uint32_t> drawable_size() const override { return {width_, height_}; }
    // Gives 0 until make_current(true) has succeeded once, so the name must be asked for after
    // that.
    std::uint32_t framebuffer() const override { return framebuffer_; }
    // Keeps what the window shows, rows bottom first as OpenGL holds them.
    void swap_buffers() override {
        // Needs the context to be current, as the entry points act on whichever context that is.
        auto bind_framebuffer = reinterpret_cast<GlBind>(proc_address("glBindFramebuffer"));
        auto read_pixels = reinterpret_cast<GlReadPixels>(proc_address("glReadPixels"));
        auto pixel_store = reinterpret_cast<GlPixelStore>(proc_address("glPixelStorei"));
        // Widening width_ first makes the whole product a std::size_t. An 8 × 6 window gives 8 × 6
        // × 4 = 192 bytes.
        shown.assign(std::size_t{width_} * height_ * 4, 0);
        bind_framebuffer(kReadFramebuffer, framebuffer_);
        // With alignment 1 the rows follow one another without padding, which is what the size of
        // `shown` counts on whatever the width.
        pixel_store(kPackAlignment, 1);
        read_pixels(0, 0, static_cast<int>(width_), static_cast<int>(height_), kRgba, kUnsignedByte, shown.data());
        bind_framebuffer(kReadFramebuffer, 0);
        ++swaps;
    }
    bool set_swap_interval(int interval) override {
        swap_interval = interval;
        return true;
    }
    std::string maker() const override { return "test window"; }

    std::vector<std::uint8_t> shown;
    int swaps = 0;
    // -1 stands for no interval asked for yet. The cases expect 0 or 1, so a configure that
    // skipped the call would show.
    int swap_interval = -1;

private:
    std::shared_ptr<gpu::GlContext> inner_;
    std::uint32_t width_, height_;
    unsigned framebuffer_ = 0;
};

// Unwraps a result or ends the test by throwing. The ASSERT macros return without a value, so they
// cannot be used in a function that returns a T; the failure is recorded first so that its message
// is reported at this point.
template <class T>
T made(std::expected<T, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
    return std::move(*v);
}

}  // namespace

TEST(GlSurface, AHeadlessContextHasNoWindowToAdoptNorAVulkanSurface) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // No gl_context is given here, so the instance makes a headless one of its own, and that is
    // the context the error message below names.
    auto instance = made(gpu::Instance::create({.backend = gpu::Backend::Gl}));
    auto surface = gpu::Surface::adopt_gl(instance);
    ASSERT_FALSE(surface);
    EXPECT_EQ(surface.error().message(), "surface: the OpenGL context (EGL (surfaceless)) has no window");
    // A Vulkan surface handle means nothing to it: the surface refuses to be configured.
    auto adapter = made(instance.request_adapter());
    auto device = made(adapter.request_device());
    // Adopting the handle does not fail by itself. The refusal comes later, from supported_by,
    // configure and acquire in turn.
    gpu::Surface vulkan = gpu::Surface::adopt(instance, 0);
    EXPECT_FALSE(vulkan.supported_by(adapter));
    auto configured = vulkan.configure(device, gpu::SurfaceConfig{});
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().message(),
              "configuring surface: a Gl instance takes no Vulkan surface (its window's surface comes from "
              "Surface::adopt_gl)");
    EXPECT_EQ(vulkan.acquire().outcome, gpu::AcquireOutcome::Validation);
}

TEST(GlSurface, FramesShowTheirTopRowAtTheWindowsTopAndTheModeSetsTheInterval) {
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The test keeps its own shared pointer to the window, so it can read the recorded fields
    // while the instance uses the same object.
    auto window = std::make_shared<OffscreenWindow>(made(gpu::create_headless_gl_context()), 8, 6);
    auto instance = made(gpu::Instance::create({.backend = gpu::Backend::Gl, .gl_context = window}));
    auto adapter = made(instance.request_adapter());
    auto device = made(adapter.request_device());
    auto surface = made(gpu::Surface::adopt_gl(instance));
    EXPECT_TRUE(surface.supported_by(adapter));
    const auto caps = surface.capabilities(adapter);
    ASSERT_FALSE(caps.formats.empty());
    // The loop asks for copy_src in its configuration, because read_rgba copies out of the frame's
    // texture.
    EXPECT_TRUE(caps.usages & gpu::texture_usage::copy_src);

    struct Case { gpu::PresentMode mode; std::uint32_t width; int interval; gpu::AcquireOutcome outcome; };
    // The window stays 8 wide throughout. The last case configures 4, so each frame column covers
    // two window columns and acquire answers Suboptimal, though it still hands out a frame.
    for (const Case c : {Case{gpu::PresentMode::Fifo, 8, 1, gpu::AcquireOutcome::Success},
                         Case{gpu::PresentMode::Immediate, 8, 0, gpu::AcquireOutcome::Success},
                         // A configuration the window has outgrown still draws, scaled.
                         Case{gpu::PresentMode::Fifo, 4, 1, gpu::AcquireOutcome::Suboptimal}}) {
        // Tells the cases apart in a failure message: 8 × 10 + 1 = 81, then 80, then 41.
        SCOPED_TRACE(c.width * 10 + c.interval);
        auto config = *gpu::default_surface_config(caps, c.width, 6);
        // A fixed unorm format in RGBA order lets the bytes written, read back and shown be
        // compared directly, whatever format the surface would prefer.
        config.format = gpu::TextureFormat::Rgba8Unorm;
        config.present_mode = c.mode;
        // The clear needs render_attachment, write_texture needs copy_dst and the read back needs
        // copy_src.
        config.usage = gpu::texture_usage::render_attachment | gpu::texture_usage::copy_dst |
                       gpu::texture_usage::copy_src;
        ASSERT_TRUE(surface.configure(device, config));
        EXPECT_EQ(window->swap_interval, c.interval);
        auto acquired = surface.acquire();
        ASSERT_EQ(acquired.outcome, c.outcome);
        ASSERT_TRUE(acquired.frame);
        const gpu::Texture& texture = acquired.frame->texture();
        ASSERT_EQ(texture.width(), c.width);
        // Blue everywhere, then a red top row.
        auto encoder = device.create_command_encoder("frame");
        gpu::RenderPassDesc pass;
        pass.colour.view = texture.view();
        pass.colour.clear = {0, 0, 1, 1};
        // A pass that ends without a draw still carries out its clear, which is all that is wanted
        // here.
        encoder.begin_render_pass(pass).end();
        gpu::submit_one(device.queue(), made(encoder.finish()));
        std::vector<std::uint8_t> red;
        for (std::uint32_t x = 0; x < c.width; ++x) red.insert(red.end(), {255, 0, 0, 255});
        ASSERT_TRUE(device.queue().write_texture(texture, 0, 0, 0, c.width, 1, red, c.width * 4));
        // Read back like any texture: row 0 first.
        const auto image = made(gpu::read_rgba(device, texture));
        EXPECT_EQ(std::vector(image.pixels.begin(), image.pixels.begin() + c.width * 4), red);
        // Taken just before present, so the check below proves one swap per present and not merely
        // some swap since the window was made.
        const int swaps = window->swaps;
        ASSERT_TRUE(surface.present(std::move(*acquired.frame)));
        EXPECT_EQ(window->swaps, swaps + 1);
        // The window holds its rows bottom first: the frame's top row is its last.
        const std::vector<std::uint8_t> red_row(window->shown.end() - 8 * 4, window->shown.end());
        const std::vector<std::uint8_t> bottom_row(window->shown.begin(), window->shown.begin() + 8 * 4);
        // Whole window rows of 8 pixels. The 4-wide frame must fill them too, which shows that it
        // was stretched and not placed in a corner.
        std::vector<std::uint8_t> red8, blue8;
        for (int x = 0; x < 8; ++x) {
            red8.insert(red8.end(), {255, 0, 0, 255});
            blue8.insert(blue8.end(), {0, 0, 255, 255});
        }
        EXPECT_EQ(red_row, red8);
        EXPECT_EQ(bottom_row, blue8);
    }
}

#endif
