/*
 * Puts one public surface type over backend implementations, so callers pick a configuration,
 * configure, acquire a frame and present it without seeing which backend is in use. The free
 * helpers turn reported capabilities into a usable configuration, and the Surface methods forward
 * to the shared implementation they hold. An acquired frame carries its own swapchain and image
 * index, and present hands both back, so a frame has to come from acquire before it can be
 * presented.
 */
#include "vantrel/gpu/surface.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "gpu/backend.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu/instance.hpp"

namespace vantrel::gpu {

std::string present_mode_name(PresentMode mode) {
    switch (mode) {
    case PresentMode::Fifo: return "Fifo";
    case PresentMode::FifoRelaxed: return "FifoRelaxed";
    case PresentMode::Immediate: return "Immediate";
    case PresentMode::Mailbox: return "Mailbox";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new mode is left out.
    return "Fifo";
}

std::string acquire_outcome_name(AcquireOutcome outcome) {
    switch (outcome) {
    case AcquireOutcome::Success: return "Success";
    case AcquireOutcome::Suboptimal: return "Suboptimal";
    case AcquireOutcome::Timeout: return "Timeout";
    case AcquireOutcome::Occluded: return "Occluded";
    case AcquireOutcome::Outdated: return "Outdated";
    case AcquireOutcome::Lost: return "Lost";
    case AcquireOutcome::Validation: return "Validation";
    }
    return "Validation";
}

std::optional<SurfaceConfig> default_surface_config(const SurfaceCapabilities& caps, std::uint32_t width,
                                                    std::uint32_t height) {
    // Without a format there is nothing to configure, so the caller gets no configuration rather
    // than one with a made-up format.
    if (caps.formats.empty()) return std::nullopt;
    SurfaceConfig c;
    c.format = caps.formats.front();
    c.width = width;
    c.height = height;
    c.alpha_mode = caps.alpha_modes.empty() ? CompositeAlpha::Opaque : caps.alpha_modes.front();
    return c;
}

void clamp_extent(SurfaceConfig& config, const SurfaceCapabilities& caps) {
    // std::clamp is undefined when its upper bound is below its lower one, hence the inner max.
    // With a minimum of 1 and a maximum of 0 the range becomes 1 to 1, and a width of 800 ends as
    // 1.
    config.width = std::clamp(config.width, caps.min_width, std::max(caps.min_width, caps.max_width));
    config.height = std::clamp(config.height, caps.min_height, std::max(caps.min_height, caps.max_height));
}


namespace {

// What `adopt` gives on an instance whose backend has no such surfaces: it presents nothing and
// says why when configured.
struct RefusedSurface final : detail::SurfaceImpl {
    std::string why;
    explicit RefusedSurface(std::string w) : why(std::move(w)) {}
    bool supported_by(const detail::AdapterImpl&) const override { return false; }
    SurfaceCapabilities capabilities(const detail::AdapterImpl&) const override { return {}; }
    std::expected<void, Error> configure(const std::shared_ptr<detail::DeviceImpl>&, const SurfaceConfig&) override {
        return std::unexpected(Error("configuring surface: " + why));
    }
    // A frame without a texture makes Surface::acquire return the outcome alone, so there is
    // nothing to pass to present.
    Frame acquire() override { return Frame::none(AcquireOutcome::Validation); }
    std::expected<void, Error> present(const std::shared_ptr<detail::SwapchainImpl>&, std::uint32_t) override {
        return std::unexpected(Error("presenting: " + why));
    }
};

}  // namespace

Surface Surface::adopt(const Instance& instance, std::uint64_t vk_surface) {
    // A null result means the backend takes no such handle. The refusal is kept inside the surface
    // and comes out at configure, because this function has no error to return, unlike adopt_gl.
    auto impl = instance.impl_->adopt_surface(vk_surface);
    if (!impl)
        impl = std::make_shared<RefusedSurface>(fmt::format(
            "a {} instance takes no Vulkan surface (its window's surface comes from Surface::adopt_gl)",
            backend_name(instance.backend())));
    return Surface(std::move(impl));
}

std::expected<Surface, Error> Surface::adopt_gl(const Instance& instance) {
    auto impl = instance.impl_->adopt_gl_surface();
    if (!impl) return std::unexpected(std::move(impl.error()));
    return Surface(std::move(*impl));
}

bool Surface::supported_by(const Adapter& adapter) const { return impl_->supported_by(*adapter.impl_); }

SurfaceCapabilities Surface::capabilities(const Adapter& adapter) const { return impl_->capabilities(*adapter.impl_); }

std::expected<void, Error> Surface::configure(const Device& device, const SurfaceConfig& config) {
    return impl_->configure(device.impl(), config);
}

Acquired Surface::acquire() {
    auto got = impl_->acquire();
    // The outcome is passed on even without an image, so the caller can tell a timeout from an
    // outdated or lost surface.
    if (!got.texture) return {got.outcome, std::nullopt};
    SurfaceTexture frame;
    frame.texture_ = Texture(std::move(got.texture));
    frame.swapchain_ = std::move(got.swapchain);
    frame.index_ = got.index;
    return {got.outcome, std::move(frame)};
}

std::expected<void, Error> Surface::present(SurfaceTexture frame) {
    // A frame that did not come from acquire, or was moved from, has no swapchain and is turned
    // away here.
    if (!frame.swapchain_) return std::unexpected(Error("presenting: no frame"));
    // The frame names the swapchain it was acquired from, so its index is read against that one
    // even if the surface has been configured again since.
    return impl_->present(frame.swapchain_, frame.index_);
}

}  // namespace vantrel::gpu
