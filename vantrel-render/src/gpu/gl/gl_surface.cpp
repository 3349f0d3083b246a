/*
 * Shows rendered frames in the window of an OpenGL context. Configuring creates one texture that
 * plays the part of the swapchain's images, acquiring hands that texture out, and presenting blits
 * it to the window and swaps. Acquiring before a successful configure yields a validation outcome.
 * Work that touches the context is run through the device's GL thread and waited for, so the
 * caller has the result when the method returns.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gpu/gl/gl_objects.hpp"

namespace vantrel::gpu::gl {
namespace {

// The frame a surface hands out: a texture of its own, shown by a blit into the window's
// default framebuffer (turned over: the window's row 0 is its bottom row).
struct GlSwapchainImpl : detail::SwapchainImpl {
    std::shared_ptr<GlDeviceImpl> device;
    // The one image of the chain: each acquire hands out this same texture until the next
    // configure replaces the chain.
    std::shared_ptr<detail::TextureImpl> image;
};

struct GlSurfaceImpl : detail::SurfaceImpl {
    std::shared_ptr<GlInstanceImpl> instance;
    // Null until a configure has succeeded.
    std::shared_ptr<GlSwapchainImpl> swapchain;
    // The configuration after clamping, which acquire compares with the window's size.
    SurfaceConfig current;

    bool supported_by(const detail::AdapterImpl& adapter) const override {
        return adapter.adapter_info.backend == Backend::Gl;
    }

    SurfaceCapabilities capabilities(const detail::AdapterImpl&) const override {
        SurfaceCapabilities c;
        c.formats = {TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8UnormSrgb, TextureFormat::Bgra8Unorm,
                     TextureFormat::Rgba8Unorm};
        c.present_modes = {PresentMode::Fifo, PresentMode::Immediate};
        c.alpha_modes = {CompositeAlpha::Opaque};
        c.usages = texture_usage::render_attachment | texture_usage::copy_src | texture_usage::copy_dst |
                   texture_usage::texture_binding;
        // A frame is an ordinary texture, so the texture limit bounds the surface too.
        c.max_width = c.max_height = instance->core->caps.max_texture_size;
        return c;
    }

    std::expected<void, Error> configure(const std::shared_ptr<detail::DeviceImpl>& device,
                                         const SurfaceConfig& requested) override {
        const std::string what = "surface";
        if (device->adapter_info.backend != Backend::Gl)
            return std::unexpected(Error("configuring surface: the device is not an OpenGL one"));
        // The backend test above is what makes this cast valid.
        auto dev = std::static_pointer_cast<GlDeviceImpl>(device);
        SurfaceConfig config = requested;
        SurfaceCapabilities range;
        range.max_width = range.max_height = instance->core->caps.max_texture_size;
        clamp_extent(config, range);
        TextureDesc d;
        d.label = "surface";
        d.width = config.width;
        d.height = config.height;
        d.format = config.format;
        // The texture can always be rendered to, but the usage recorded on it and on its default
        // view is set back below to what was asked for.
        d.usage = config.usage | texture_usage::render_attachment;
        d.view_formats = config.view_formats;
        auto image = dev->create_texture(d);
        // Returning here leaves the earlier chain and configuration in place.
        if (!image) return std::unexpected(std::move(image.error()));
        (*image)->desc.usage = config.usage;
        (*image)->default_view->usage = config.usage;
        // Immediate swaps without waiting for the display; any other mode waits one refresh.
        const int interval = config.present_mode == PresentMode::Immediate ? 0 : 1;
        GlContext& context = *instance->core->context;
        (void)dev->core->thread->call([&](Functions&) -> std::expected<void, Error> {
            // A driver that refuses the interval still shows every frame.
            (void)context.set_swap_interval(interval);
            return {};
        });
        auto chain = std::make_shared<GlSwapchainImpl>();
        chain->device = dev;
        chain->image = std::move(*image);
        swapchain = std::move(chain);
        current = config;
        return {};
    }

    Frame acquire() override {
        if (!swapchain) return Frame::none(AcquireOutcome::Validation);
        GlContext& context = *instance->core->context;
        auto size = swapchain->device->core->thread->call(
            [&](Functions&) -> std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> {
                return context.drawable_size();
            });
        if (!size) return Frame::none(AcquireOutcome::Lost);
        // A window without area, such as a minimised one, has nothing to show.
        if (size->first == 0 || size->second == 0) return Frame::none(AcquireOutcome::Occluded);
        // A mismatch still yields a usable frame: configured at 1280x720 with the window now
        // 1600x900, the outcome is Suboptimal and present scales the image.
        const bool fits = size->first == current.width && size->second == current.height;
        Frame f;
        f.outcome = fits ? AcquireOutcome::Success : AcquireOutcome::Suboptimal;
        f.texture = swapchain->image;
        f.swapchain = swapchain;
        return f;
    }

    std::expected<void, Error> present(const std::shared_ptr<detail::SwapchainImpl>& frame_chain,
                                       std::uint32_t) override {
        // Works from the chain passed in, not the surface's current one, so a frame acquired
        // before a new configure shows its own image.
        auto& chain = static_cast<GlSwapchainImpl&>(*frame_chain);
        const auto& texture = static_cast<const GlTextureImpl&>(*chain.image);
        const GLuint name = texture.name;
        const auto w = static_cast<GLint>(texture.desc.width), h = static_cast<GLint>(texture.desc.height);
        GlContext& context = *instance->core->context;
        // Waits like the other backend's present: the frame is shown once the work before it ran.
        auto shown = chain.device->core->thread->call([&](Functions& gl) -> std::expected<void, Error> {
            // Asked again because the window may have been resized since acquire.
            const auto [dw, dh] = context.drawable_size();
            GLuint fb = 0;
            gl.GenFramebuffers(1, &fb);
            gl.BindFramebuffer(READ_FRAMEBUFFER, fb);
            gl.FramebufferTexture2D(READ_FRAMEBUFFER, COLOR_ATTACHMENT0, TEXTURE_2D, name, 0);
            gl.ReadBuffer(COLOR_ATTACHMENT0);
            const GLuint window = context.framebuffer();
            gl.BindFramebuffer(DRAW_FRAMEBUFFER, window);
            // BACK exists only on the default framebuffer 0; a framebuffer object is drawn to
            // through its colour attachment.
            gl.DrawBuffer(window == 0 ? BACK : COLOR_ATTACHMENT0);
            // The scissor test clips blits as well, so one left on would cut the frame.
            gl.Disable(SCISSOR_TEST);
            // The bytes go as they are held (sRGB texels stay encoded for the display).
            gl.Disable(FRAMEBUFFER_SRGB);
            const bool same = static_cast<GLint>(dw) == w && static_cast<GLint>(dh) == h;
            // The destination's y runs from dh down to 0, which turns the image over: with both
            // heights 720, texture row 0 lands on window row 719, the top one. Equal sizes copy
            // texel for texel, others are filtered.
            gl.BlitFramebuffer(0, 0, w, h, 0, static_cast<GLint>(dh), static_cast<GLint>(dw), 0, COLOR_BUFFER_BIT,
                               static_cast<GLenum>(same ? NEAREST : LINEAR));
            gl.BindFramebuffer(READ_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &fb);
            // The error is taken before the swap but returned after it, so the buffers are swapped
            // even when the blit failed.
            auto failed = check(gl, "surface", "presenting");
            context.swap_buffers();
            if (failed) return std::unexpected(std::move(*failed));
            return {};
        });
        if (!shown) return std::unexpected(std::move(shown.error()));
        return {};
    }
};

}  // namespace

std::expected<std::shared_ptr<detail::SurfaceImpl>, Error> GlInstanceImpl::adopt_gl_surface() {
    GlContext& context = *core->context;
    if (!context.has_window())
        return std::unexpected(Error(fmt::format("surface: the OpenGL context ({}) has no window", context.maker())));
    auto s = std::make_shared<GlSurfaceImpl>();
    // The surface shares ownership of the instance, keeping its core and context alive; the
    // instance must itself be held by a shared_ptr for this call.
    s->instance = shared_from_this();
    return std::shared_ptr<detail::SurfaceImpl>(std::move(s));
}

}  // namespace vantrel::gpu::gl
