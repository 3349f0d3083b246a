/*
 * Makes Vulkan images, image views and samplers for the device, and uploads texels into a single
 * mip level. A new texture goes through format checks, image creation, memory binding, a clear
 * submitted to the queue, and last its default view. The handles sit in objects whose destructors
 * skip null, so an early return releases whatever was made so far. Clears and uploads are recorded
 * through submit_now and not waited for, so the command buffer has to hold the texture and the
 * staging buffer. Outside those recordings the images made here stay in the GENERAL layout.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "gpu/vulkan/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu::detail {

VkTextureImpl::~VkTextureImpl() {
    // The view goes first because its destructor reaches the device through this texture's core.
    // Left to the base class, it would be destroyed after core, a member of this derived class, is
    // already gone.
    default_view.reset();
    if (image && !borrowed) vkDestroyImage(core->device, image, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
}

VkTextureViewImpl::~VkTextureViewImpl() {
    // The view has no device of its own and follows its raw texture pointer, so the texture must
    // still be alive here.
    if (view) vkDestroyImageView(vk(*texture).core->device, view, nullptr);
}

VkSamplerImpl::~VkSamplerImpl() {
    if (sampler) vkDestroySampler(core->device, sampler, nullptr);
}

namespace {

// Lists the sample counts in a Vulkan flag mask, where the bit for a count has the value of the
// count itself. For example 5 (binary 101) gives "1, 4", and 0 gives "none".
std::string counts_text(std::uint32_t counts) {
    std::string out;
    for (std::uint32_t c = 1; c <= 64; c <<= 1)
        if (counts & c) out += fmt::format("{}{}", out.empty() ? "" : ", ", c);
    return out.empty() ? "none" : out;
}

}  // namespace

// The Vulkan usage of an image or a view with `usage` (texture_usage bits). Every image is also
// a transfer destination (it is cleared when made).
VkImageUsageFlags vk_image_usage(std::uint32_t usage, TextureFormat format) {
    VkImageUsageFlags out = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (usage & texture_usage::copy_src) out |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (usage & texture_usage::texture_binding) out |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & texture_usage::storage_binding) out |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Vulkan has separate attachment bits for colour and depth, so the format decides what this
    // one usage bit becomes.
    if (usage & texture_usage::render_attachment)
        out |= is_depth(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return out;
}

// Stores t as a raw pointer, so the view does not keep the texture alive. The caller must pass a
// level range inside the image. A Vulkan failure is returned unreported, and create_texture and
// create_view report it themselves.
std::expected<std::unique_ptr<VkTextureViewImpl>, Error> make_view(VkTextureImpl* t, TextureFormat format,
                                                                   std::uint32_t base_mip, std::uint32_t mip_count,
                                                                   std::uint32_t usage) {
    auto v = std::make_unique<VkTextureViewImpl>();
    v->texture = t;
    v->format = format;
    v->base_mip = base_mip;
    v->mip_count = mip_count;
    v->usage = usage;
    // The view's own usage, so that a view in a format without storage use (sRGB) of a storage
    // texture is valid.
    VkImageViewUsageCreateInfo view_usage{};
    view_usage.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
    // Vulkan requires a view's usage to be a subset of its image's, so `usage` may only hold bits
    // the texture was made with.
    view_usage.usage = vk_image_usage(usage, format);
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.pNext = &view_usage;
    info.image = t->image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = vk_format(format);
    // Covers levels base_mip to base_mip + mip_count - 1 of the single array layer: base 2 with
    // count 3 gives levels 2, 3 and 4.
    info.subresourceRange = {t->aspect, base_mip, mip_count, 0, 1};
    if (VkResult r = vkCreateImageView(t->core->device, &info, nullptr, &v->view); r != VK_SUCCESS) {
        // The view object is destroyed on this return, and a null handle keeps its destructor from
        // destroying a view that was never made.
        v->view = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, fmt::format("view of texture {}", detail::quoted(t->desc.label)),
                                        "vkCreateImageView"));
    }
    return v;
}

std::expected<std::shared_ptr<TextureImpl>, Error> VkDeviceImpl::create_texture(const TextureDesc& desc) {
    const std::string what = fmt::format("texture {}", detail::quoted(desc.label));
    auto invalid = [&](std::int32_t r, const std::string& detail) {
        return std::unexpected(report(gpu_error(ErrorFilter::Validation, r, what, detail)));
    };
    // Every texture is also a transfer destination: it is cleared to zeros when made, so no
    // read ever sees memory the texture never wrote.
    const VkImageUsageFlags usage = vk_image_usage(desc.usage, desc.format);
    // The texture's own format stays at index 0, which the format query and the image creation
    // both read. The vector must outlive vkCreateImage, since the format list points into it.
    std::vector<VkFormat> formats{vk_format(desc.format)};
    for (TextureFormat f : desc.view_formats) formats.push_back(vk_format(f));
    const VkImageCreateFlags flags = desc.view_formats.empty() ? 0 : VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;

    // Vulkan leaves an image with a count the format does not offer undefined: asked first.
    VkImageFormatProperties props{};
    if (VkResult r = vkGetPhysicalDeviceImageFormatProperties(core->physical, formats[0], VK_IMAGE_TYPE_2D,
                                                              VK_IMAGE_TILING_OPTIMAL, usage, flags, &props);
        r != VK_SUCCESS)
        return invalid(r, fmt::format("{} does not offer this usage", format_name(desc.format)));
    // A sample count is its own flag bit, so offered counts of 1 and 4 (mask 5) accept 4 (5 & 4 =
    // 4) and refuse 8 (5 & 8 = 0).
    if (!(props.sampleCounts & desc.samples))
        return invalid(VK_ERROR_FORMAT_NOT_SUPPORTED,
                       fmt::format("sample count {} is not offered by {} (offers {})", desc.samples,
                                   format_name(desc.format), counts_text(props.sampleCounts)));
    // The query itself succeeded, so from here there is no Vulkan failure to pass on and the error
    // carries kRefused.
    if (desc.width > props.maxExtent.width || desc.height > props.maxExtent.height)
        return invalid(kRefused, fmt::format("size {} × {} exceeds {} × {}", desc.width, desc.height,
                                               props.maxExtent.width, props.maxExtent.height));
    if (desc.mip_levels > props.maxMipLevels)
        return invalid(kRefused, fmt::format("{} mip levels exceed {}", desc.mip_levels, props.maxMipLevels));

    auto t = std::make_shared<VkTextureImpl>();
    // Set before any handle exists, because the destructor needs the device if a later step
    // returns early.
    t->core = core;
    t->desc = desc;
    t->aspect = is_depth(desc.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageFormatListCreateInfo list{};
    list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
    list.viewFormatCount = static_cast<std::uint32_t>(formats.size());
    list.pViewFormats = formats.data();
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // The format list is chained only when the image is mutable, that is, when the description
    // names view formats.
    info.pNext = flags ? &list : nullptr;
    info.flags = flags;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = formats[0];
    info.extent = {desc.width, desc.height, 1};
    info.mipLevels = desc.mip_levels;
    info.arrayLayers = 1;
    info.samples = static_cast<VkSampleCountFlagBits>(desc.samples);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (VkResult r = vkCreateImage(core->device, &info, nullptr, &t->image); r != VK_SUCCESS) {
        t->image = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateImage")));
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(core->device, t->image, &req);
    // Device-local memory is only preferred and no property is required, so another type the image
    // accepts can still be chosen.
    const auto type = core->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return std::unexpected(report(gpu_error(
            ErrorFilter::OutOfMemory, VK_ERROR_OUT_OF_DEVICE_MEMORY, what, "no memory type fits")));
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(core->device, &alloc, nullptr, &t->memory); r != VK_SUCCESS) {
        t->memory = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkAllocateMemory")));
    }
    // The allocation serves this image alone, so offset 0 meets its alignment requirement.
    if (VkResult r = vkBindImageMemory(core->device, t->image, t->memory, 0); r != VK_SUCCESS)
        return std::unexpected(report(vk_error(r, what, "vkBindImageMemory")));

    auto cleared = submit_now(what, [&](VkCommandBufferImpl& cb) {
        const VkImageSubresourceRange range{t->aspect, 0, desc.mip_levels, 0, 1};
        // Coming from UNDEFINED, Vulkan may discard the old contents, which is fine because all
        // levels are cleared next.
        copy_layout(cb.buffer, *t, 0, desc.mip_levels, VK_IMAGE_LAYOUT_UNDEFINED,
                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        if (is_depth(desc.format)) {
            // Depth also starts at 0.0, not 1.0, so a pass that needs another starting depth must
            // clear it itself.
            const VkClearDepthStencilValue zero{0.0f, 0};
            vkCmdClearDepthStencilImage(cb.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        } else {
            const VkClearColorValue zero{};
            vkCmdClearColorImage(cb.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        }
        copy_layout(cb.buffer, *t, 0, desc.mip_levels, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_IMAGE_LAYOUT_GENERAL);
        // Keeps the texture alive until the GPU has run the clear, even if making the view below
        // fails and t is dropped.
        cb.use(t);
    });
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    // The default view spans all mip levels in the texture's own format. The texture owns it, so
    // its raw pointer back creates no ownership cycle.
    auto view = make_view(t.get(), desc.format, 0, desc.mip_levels, desc.usage);
    if (!view) return std::unexpected(report(std::move(view.error())));
    t->default_view = std::move(*view);
    return std::shared_ptr<TextureImpl>(std::move(t));
}

std::expected<std::shared_ptr<TextureViewImpl>, Error> VkDeviceImpl::create_view(const std::shared_ptr<TextureImpl>& t,
                                                                                 TextureFormat format,
                                                                                 std::uint32_t base_mip,
                                                                                 std::uint32_t mip_count,
                                                                                 std::uint32_t usage) {
    // Only the raw pointer to the texture is stored here, so the caller must keep t alive for as
    // long as the view.
    auto v = make_view(&vk(*t), format, base_mip, mip_count, usage);
    if (!v) return std::unexpected(report(std::move(v.error())));
    return std::shared_ptr<TextureViewImpl>(std::move(*v));
}

std::expected<std::shared_ptr<SamplerImpl>, Error> VkDeviceImpl::create_sampler(const SamplerDesc& desc,
                                                                               std::uint16_t aniso) {
    const std::string what = fmt::format("sampler {}", detail::quoted(desc.label));
    auto s = std::make_shared<VkSamplerImpl>();
    s->core = core;
    auto filter = [](FilterMode m) { return m == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; };
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = filter(desc.mag);
    info.minFilter = filter(desc.min);
    info.mipmapMode = desc.mipmap == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                        : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
    // A value of 1 turns anisotropic filtering off, and Vulkan then ignores maxAnisotropy. A value
    // of 8 turns it on with a limit of 8.0.
    info.anisotropyEnable = aniso > 1 ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = static_cast<float>(aniso);
    info.minLod = desc.lod_min;
    info.maxLod = desc.lod_max;
    // Has no effect with the REPEAT modes above, which never sample a border.
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (VkResult r = vkCreateSampler(core->device, &info, nullptr, &s->sampler); r != VK_SUCCESS) {
        s->sampler = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateSampler")));
    }
    return std::shared_ptr<SamplerImpl>(std::move(s));
}

std::expected<void, Error> VkDeviceImpl::write_texture(const std::shared_ptr<TextureImpl>& texture, std::uint32_t mip,
                                                       std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                                       std::uint32_t height, std::vector<std::uint8_t> tight) {
    // An unchecked downcast: the texture must come from this Vulkan backend.
    const auto t = std::static_pointer_cast<VkTextureImpl>(texture);
    const std::string what = fmt::format("texture {}", detail::quoted(t->desc.label));
    auto staging = make_staging(core, tight);
    if (!staging) return std::unexpected(report(std::move(staging.error())));
    return submit_now(what, [&](VkCommandBufferImpl& cb) {
        // Row length and image height stay 0, which tells Vulkan the rows are packed without
        // padding. With 4-byte texels, a 3 × 2 region takes 24 bytes and its second row starts at
        // byte 12.
        VkBufferImageCopy region{};
        region.imageSubresource = {t->aspect, mip, 0, 1};
        region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
        region.imageExtent = {width, height, 1};
        // Only the written level changes layout. Starting from GENERAL rather than UNDEFINED
        // preserves the texels outside the region.
        copy_layout(cb.buffer, *t, mip, 1, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        vkCmdCopyBufferToImage(cb.buffer, (*staging)->buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        copy_layout(cb.buffer, *t, mip, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        // The local staging pointer goes away when this function returns, possibly before the GPU
        // has read the buffer, so the command buffer takes a share of it.
        cb.keep.push_back(*staging);
        cb.use(t);
    });
}

}  // namespace vantrel::gpu::detail
