/*
 * Presents rendered images to a window through a Vulkan surface and its swapchain. A surface is
 * adopted from an existing handle, asked for its capabilities, and then configured, which has to
 * happen before an acquire can succeed. Acquire hands out a frame holding the image, its index and
 * its swapchain; present takes that swapchain and index back. Images are moved to GENERAL after
 * acquiring and to the present layout before presenting. Synchronisation is done on the CPU with a
 * fence and queue waits, and direct use of the queue is guarded by the device's queue_mutex.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gpu/vulkan/vulkan_objects.hpp"

namespace vantrel::gpu::detail {

namespace {

// Formats without a counterpart in the layer give nullopt, and capabilities leaves them out
// instead of reporting something a caller could not ask for.
std::optional<TextureFormat> layer_format(VkFormat f) {
    switch (f) {
    case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::Bgra8UnormSrgb;
    default: return std::nullopt;
    }
}

std::optional<PresentMode> layer_mode(VkPresentModeKHR m) {
    switch (m) {
    case VK_PRESENT_MODE_FIFO_KHR: return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return PresentMode::FifoRelaxed;
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR: return PresentMode::Mailbox;
    default: return std::nullopt;
    }
}

// Fifo leaves the switch for the final return, so a value without a case also ends up as FIFO, the
// one mode Vulkan requires surfaces to support.
VkPresentModeKHR vk_mode(PresentMode m) {
    switch (m) {
    case PresentMode::FifoRelaxed: return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::Immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
    case PresentMode::Fifo: break;
    }
    return VK_PRESENT_MODE_FIFO_KHR;
}

// Opaque and values without a case share the final return. Whether the surface supports the chosen
// mode is not checked here; capabilities lists the modes it offers.
VkCompositeAlphaFlagBitsKHR vk_alpha(CompositeAlpha a) {
    switch (a) {
    case CompositeAlpha::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlpha::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlpha::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    case CompositeAlpha::Opaque: break;
    }
    return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

// How long an acquire waits before it counts as a timeout.
constexpr std::uint64_t kAcquireTimeoutNs = 1'000'000'000;

}  // namespace


// One generation of a surface's images. The surface holds the current one and frames hold the one
// they were acquired from, so after a reconfigure an older chain lasts until its last frame is
// gone.
struct VkSwapchainImpl : SwapchainImpl {
    std::shared_ptr<VkDeviceImpl> device;
    std::shared_ptr<VkInstanceImpl> instance;  // the surface's instance outlives its swapchains
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // Indexed by the image index Vulkan returns from an acquire, so the order of
    // vkGetSwapchainImagesKHR must be kept.
    std::vector<std::shared_ptr<VkTextureImpl>> images;
    // Signalled when an acquired image is ready. It has to be unsignalled and idle whenever an
    // acquire starts.
    VkFence acquired = VK_NULL_HANDLE;
    ~VkSwapchainImpl() override {
        // Nothing the GPU still does may read an image of it.
        {
            // Vulkan wants access to a queue serialised, waiting included. The inner scope
            // releases the lock before the destruction below.
            std::lock_guard lock(device->queue_mutex);
            vkQueueWaitIdle(device->queue);
        }
        // Goes first because the textures hold views of images that belong to the swapchain and
        // disappear with it.
        images.clear();
        if (acquired) vkDestroyFence(device->core->device, acquired, nullptr);
        if (swapchain) vkDestroySwapchainKHR(device->core->device, swapchain, nullptr);
    }
};

struct VkSurfaceImpl : SurfaceImpl {
    std::shared_ptr<VkInstanceImpl> instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::shared_ptr<VkSwapchainImpl> swapchain;
    SurfaceConfig current;
    ~VkSurfaceImpl() override {
        // Vulkan requires a surface's swapchains to be destroyed before the surface, so the
        // reference is given up here and not left to the member destructors, which run after this
        // body.
        swapchain.reset();
        if (surface) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
    }
    bool supported_by(const AdapterImpl& adapter) const override;
    SurfaceCapabilities capabilities(const AdapterImpl& adapter) const override;
    std::expected<void, Error> configure(const std::shared_ptr<DeviceImpl>& device,
                                         const SurfaceConfig& config) override;
    Frame acquire() override;
    std::expected<void, Error> present(const std::shared_ptr<SwapchainImpl>& swapchain, std::uint32_t index) override;
};

std::expected<std::shared_ptr<SurfaceImpl>, Error> VkInstanceImpl::adopt_gl_surface() {
    return std::unexpected(Error("surface: the instance is a Vulkan one; a window's OpenGL surface needs an OpenGL instance"));
}

// Takes over the handle, passed as a plain 64-bit integer: the new object destroys it, so the
// caller must not. The surface has to belong to this instance, and shared_from_this requires the
// instance to be owned by a shared_ptr.
std::shared_ptr<SurfaceImpl> VkInstanceImpl::adopt_surface(std::uint64_t vk_surface) {
    auto impl = std::make_shared<VkSurfaceImpl>();
    impl->instance = shared_from_this();
    impl->surface = reinterpret_cast<VkSurfaceKHR>(vk_surface);
    return impl;
}

// True as soon as one queue family of the adapter can present here; which family a device's queue
// comes from is not considered. A failed query counts as no.
bool VkSurfaceImpl::supported_by(const AdapterImpl& adapter) const {
    const VkPhysicalDevice physical = static_cast<const VkAdapterImpl&>(adapter).physical;
    std::uint32_t count = 0;
    // With a null array the call returns just the number of families, and their indices are all
    // the loop needs.
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
        VkBool32 ok = VK_FALSE;
        if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &ok) == VK_SUCCESS && ok) return true;
    }
    return false;
}

// Reports what configure can be asked for, translated into the layer's enums. Formats and present
// modes keep the driver's order. If the last query fails, alpha modes, usages and extents keep
// their default values.
SurfaceCapabilities VkSurfaceImpl::capabilities(const AdapterImpl& adapter) const {
    const VkPhysicalDevice physical = static_cast<const VkAdapterImpl&>(adapter).physical;
    SurfaceCapabilities out;
    std::uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, formats.data());
    // Restricted to the sRGB colour space because configure creates swapchains with that one; a
    // format offered only with another space would not work there. The second query may have
    // lowered n, so the loop goes by n and not by the vector's size.
    for (std::uint32_t i = 0; i < n; ++i)
        if (formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            if (auto f = layer_format(formats[i].format)) out.formats.push_back(*f);
    n = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, modes.data());
    for (std::uint32_t i = 0; i < n; ++i)
        if (auto m = layer_mode(modes[i])) out.present_modes.push_back(*m);
    VkSurfaceCapabilitiesKHR caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps) == VK_SUCCESS) {
        const std::pair<VkCompositeAlphaFlagBitsKHR, CompositeAlpha> alphas[] = {
            {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, CompositeAlpha::Opaque},
            {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, CompositeAlpha::PreMultiplied},
            {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, CompositeAlpha::PostMultiplied},
            {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, CompositeAlpha::Inherit},
        };
        for (const auto& [bit, mode] : alphas)
            if (caps.supportedCompositeAlpha & bit) out.alpha_modes.push_back(mode);
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) out.usages |= texture_usage::render_attachment;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) out.usages |= texture_usage::copy_src;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) out.usages |= texture_usage::copy_dst;
        if (caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT) out.usages |= texture_usage::texture_binding;
        // A reported minimum of 0 is raised to 1, as a swapchain with a zero width or height is
        // not allowed.
        out.min_width = std::max(1u, caps.minImageExtent.width);
        out.min_height = std::max(1u, caps.minImageExtent.height);
        out.max_width = caps.maxImageExtent.width;
        out.max_height = caps.maxImageExtent.height;
    }
    return out;
}

// Builds a complete new swapchain next to the current one and swaps it in as the last step. An
// error on the way returns with the member unchanged, and the unfinished chain's destructor
// releases what was already created.
std::expected<void, Error> VkSurfaceImpl::configure(const std::shared_ptr<DeviceImpl>& device,
                                                    const SurfaceConfig& requested) {
    // Has to come before the cast below, which does not check the type.
    if (device->adapter_info.backend != Backend::Vulkan)
        return std::unexpected(Error("configuring surface: the device is not a Vulkan one"));
    const auto dev = std::static_pointer_cast<VkDeviceImpl>(device);
    const VkDevice vk = dev->core->device;
    const std::string what = "surface";
    if (!dev->core->swapchain)
        return std::unexpected(dev->report(gpu_error(ErrorFilter::Internal, VK_ERROR_EXTENSION_NOT_PRESENT,
                                                             what, "the device cannot present", "configuring")));
    VkSurfaceCapabilitiesKHR caps{};
    if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->core->physical, surface, &caps);
        r != VK_SUCCESS)
        return std::unexpected(dev->report(vk_error(r, what, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
                                                            "configuring")));
    // A copy, since the size may be clamped to what the surface allows now. The images can
    // therefore differ in size from the request, and the textures carry the clamped size.
    SurfaceConfig config = requested;
    SurfaceCapabilities range;
    range.min_width = std::max(1u, caps.minImageExtent.width);
    range.min_height = std::max(1u, caps.minImageExtent.height);
    range.max_width = caps.maxImageExtent.width;
    range.max_height = caps.maxImageExtent.height;
    clamp_extent(config, range);

    // One image more than the frame latency, within the surface's limits; a maxImageCount of 0
    // means there is no upper limit. Latency 2 with a minimum of 2 gives max(2, 3) = 3, and a
    // maximum of 2 would bring that back to 2. The driver may still create more.
    std::uint32_t images = std::max(caps.minImageCount, config.frame_latency + 1);
    if (caps.maxImageCount != 0) images = std::min(images, caps.maxImageCount);
    const VkFormat format = vk_format(config.format);
    // The image's own format leads the list, because Vulkan requires it among the view formats of
    // a mutable swapchain.
    std::vector<VkFormat> view_formats{format};
    for (TextureFormat f : config.view_formats) view_formats.push_back(vk_format(f));
    VkImageFormatListCreateInfo list{};
    list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
    list.viewFormatCount = static_cast<std::uint32_t>(view_formats.size());
    list.pViewFormats = view_formats.data();

    auto chain = std::make_shared<VkSwapchainImpl>();
    chain->device = dev;
    chain->instance = instance;
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    info.minImageCount = images;
    info.imageFormat = format;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = {config.width, config.height};
    info.imageArrayLayers = 1;
    // Every image of the layer is also a copy destination (see vk_image_usage).
    info.imageUsage = vk_image_usage(config.usage, config.format);
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = vk_alpha(config.alpha_mode);
    info.presentMode = vk_mode(config.present_mode);
    info.clipped = VK_TRUE;
    // Passing the current chain retires it and lets the driver reuse its resources. A surface
    // cannot have two swapchains in use, so creation would fail if the old one were not named
    // here.
    info.oldSwapchain = swapchain ? swapchain->swapchain : VK_NULL_HANDLE;
    // Views in another format, such as sRGB over a UNORM image, need the mutable flag together
    // with the format list. Without extra formats both are left out and the driver can assume one
    // format.
    if (config.view_formats.size() > 0) {
        info.flags = VK_SWAPCHAIN_CREATE_MUTABLE_FORMAT_BIT_KHR;
        info.pNext = &list;
    }
    if (VkResult r = vkCreateSwapchainKHR(vk, &info, nullptr, &chain->swapchain); r != VK_SUCCESS) {
        chain->swapchain = VK_NULL_HANDLE;
        return std::unexpected(dev->report(vk_error(r, what, "vkCreateSwapchainKHR", "configuring")));
    }
    std::uint32_t n = 0;
    // The count is asked for again, as info.minImageCount was just a lower bound.
    vkGetSwapchainImagesKHR(vk, chain->swapchain, &n, nullptr);
    std::vector<VkImage> vk_images(n);
    vkGetSwapchainImagesKHR(vk, chain->swapchain, &n, vk_images.data());
    for (VkImage image : vk_images) {
        auto t = std::make_shared<VkTextureImpl>();
        t->core = dev->core;
        t->desc.label = "surface";
        t->desc.width = config.width;
        t->desc.height = config.height;
        t->desc.format = config.format;
        t->desc.usage = config.usage;
        t->desc.view_formats = config.view_formats;
        t->image = image;
        // The image belongs to the swapchain and is freed by vkDestroySwapchainKHR, so the texture
        // merely borrows it.
        t->borrowed = true;
        auto view = make_view(t.get(), config.format, 0, 1, config.usage);
        if (!view) return std::unexpected(dev->report(std::move(view.error())));
        t->default_view = std::move(*view);
        chain->images.push_back(std::move(t));
    }
    // No signalled flag: vkAcquireNextImageKHR demands an unsignalled fence, including the first
    // time.
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (VkResult r = vkCreateFence(vk, &fence, nullptr, &chain->acquired); r != VK_SUCCESS) {
        chain->acquired = VK_NULL_HANDLE;
        return std::unexpected(dev->report(vk_error(r, what, "vkCreateFence", "configuring")));
    }
    // The retired swapchain lives on only in the frames still holding it.
    swapchain = std::move(chain);
    current = config;
    return {};
}

// Blocks until an image is ready or time runs out. The timeout of 1,000,000,000 ns, one second,
// applies to the acquire and again to the fence, so a call can take about two seconds. Without a
// configured swapchain the outcome is Validation.
SurfaceImpl::Frame VkSurfaceImpl::acquire() {
    const auto chain = swapchain;
    if (!chain) return Frame::none(AcquireOutcome::Validation);
    const VkDevice vk = chain->device->core->device;
    std::uint32_t index = 0;
    const VkResult r = vkAcquireNextImageKHR(vk, chain->swapchain, kAcquireTimeoutNs, VK_NULL_HANDLE,
                                             chain->acquired, &index);
    switch (r) {
    // A suboptimal chain still delivers a usable image, so the frame goes ahead and the caller
    // learns of it from the outcome.
    case VK_SUCCESS:
    case VK_SUBOPTIMAL_KHR: break;
    case VK_TIMEOUT:
    case VK_NOT_READY: return Frame::none(AcquireOutcome::Timeout);
    // The chain no longer fits the surface, for instance after a resize; configuring again builds
    // one that does.
    case VK_ERROR_OUT_OF_DATE_KHR: return Frame::none(AcquireOutcome::Outdated);
    case VK_ERROR_SURFACE_LOST_KHR:
    case VK_ERROR_DEVICE_LOST: return Frame::none(AcquireOutcome::Lost);
    default: return Frame::none(AcquireOutcome::Validation);
    }
    // An acquired index alone does not mean the presentation engine has finished reading the
    // image. Waiting here on the CPU means the submission below needs no semaphore.
    if (vkWaitForFences(vk, 1, &chain->acquired, VK_TRUE, kAcquireTimeoutNs) != VK_SUCCESS)
        return Frame::none(AcquireOutcome::Timeout);
    // Makes the fence ready for the next acquire, and comes after the wait has seen it signalled.
    vkResetFences(vk, 1, &chain->acquired);
    const auto& image = chain->images[index];
    // The presentation engine hands the image over in no particular layout; the layer keeps
    // every image in GENERAL. The old contents are not kept.
    auto moved = chain->device->submit_now("surface acquire", [&](VkCommandBufferImpl& cb) {
        copy_layout(cb.buffer, *image, 0, 1, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
        cb.use(image);
    });
    if (!moved) return Frame::none(AcquireOutcome::Validation);
    // The frame shares ownership of the chain, so a configure before its present cannot destroy
    // the image under it.
    return {r == VK_SUBOPTIMAL_KHR ? AcquireOutcome::Suboptimal : AcquireOutcome::Success, image, chain, index};
}

// Works on the frame's own chain and not on the surface's current one, so the index refers to the
// right images even after a reconfigure. The chain must come from this backend, as the cast is
// unchecked, and the index from an acquire on it.
std::expected<void, Error> VkSurfaceImpl::present(const std::shared_ptr<SwapchainImpl>& frame_chain,
                                                  std::uint32_t index) {
    const auto& chain = static_cast<VkSwapchainImpl&>(*frame_chain);
    const auto& dev = chain.device;
    const auto& image = chain.images[index];
    auto moved = dev->submit_now("surface present", [&](VkCommandBufferImpl& cb) {
        copy_layout(cb.buffer, *image, 0, 1, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        cb.use(image);
    });
    if (!moved) return std::unexpected(std::move(moved.error()));
    // Held from the wait through vkQueuePresentKHR, so no other thread that takes the lock can
    // submit between the two.
    std::lock_guard lock(dev->queue_mutex);
    // No semaphores: the image is shown once everything submitted before it has finished.
    vkQueueWaitIdle(dev->queue);
    // Called with the mutex held and the queue idle, so the work submitted earlier has finished.
    dev->retire_locked();
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.swapchainCount = 1;
    info.pSwapchains = &chain.swapchain;
    info.pImageIndices = &index;
    const VkResult r = vkQueuePresentKHR(dev->queue, &info);
    // Suboptimal and out of date are not treated as errors: the chain merely stopped matching the
    // surface, which acquire reports as an outcome of its own.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR && r != VK_ERROR_OUT_OF_DATE_KHR)
        return std::unexpected(vk_error(r, "surface", "vkQueuePresentKHR", "presenting"));
    return {};
}

}  // namespace vantrel::gpu::detail
