/*
 * Makes textures, views and samplers on a Vulkan device and uploads pixels into textures. Creation
 * checks the description first, then asks the driver what the format offers, and only then creates
 * the image, binds memory, clears it and builds the default view. Between operations the mip
 * levels rest in the GENERAL layout: the clear leaves them there, and an upload moves its level to
 * a transfer layout and back. Views point to their texture without owning it by default, so
 * lifetime depends on who holds the texture. Failures come back as errors, and half-made objects
 * are released by their destructors.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "gpu/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

TextureImpl::~TextureImpl() {
    // The default view goes first: its destructor reads the device through this texture, and
    // Vulkan wants a view destroyed before its image.
    default_view.reset();
    // A borrowed image belongs to someone else, so only the view made on it is destroyed here.
    if (image && !borrowed) vkDestroyImage(core->device, image, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
}

TextureViewImpl::~TextureViewImpl() {
    // The texture must still be alive at this point. For a view from create_view the owner member
    // sees to that, since members are released only after this body has run; the default view is
    // reset by the texture itself.
    if (view) vkDestroyImageView(texture->core->device, view, nullptr);
}

SamplerImpl::~SamplerImpl() {
    if (sampler) vkDestroySampler(core->device, sampler, nullptr);
}

namespace {

// Lists the sample counts in a Vulkan mask for an error message. In VkSampleCountFlagBits each bit
// has the value of its count, so a mask of 5 gives "1, 4".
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
    // Vulkan has separate attachment bits for depth and colour, so the format decides which one a
    // render attachment gets.
    if (usage & texture_usage::render_attachment)
        out |= is_depth(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return out;
}

// Makes a 2D view of one array layer over the given mip range. It stores a plain pointer to the
// texture and sets no owner; a caller that hands the view out on its own must set the owner, as
// create_view does, while the default view must not, or the texture would keep itself alive.
std::expected<std::unique_ptr<TextureViewImpl>, Error> make_view(TextureImpl* t, TextureFormat format,
                                                                 std::uint32_t base_mip, std::uint32_t mip_count,
                                                                 std::uint32_t usage) {
    auto v = std::make_unique<TextureViewImpl>();
    v->texture = t;
    v->format = format;
    v->base_mip = base_mip;
    v->mip_count = mip_count;
    v->usage = usage;
    // The view's own usage, so that a view in a format without storage use (sRGB) of a storage
    // texture is valid.
    VkImageViewUsageCreateInfo view_usage{};
    view_usage.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
    view_usage.usage = vk_image_usage(usage, format);
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.pNext = &view_usage;
    info.image = t->image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = vk_format(format);
    // The aspect comes from the texture, not from the view's format, which is why depth and colour
    // formats may not be mixed among view formats.
    info.subresourceRange = {t->aspect, base_mip, mip_count, 0, 1};
    if (VkResult r = vkCreateImageView(t->core->device, &info, nullptr, &v->view); r != VK_SUCCESS) {
        // Vulkan leaves the handle without a defined value on failure in general, so it is reset
        // to keep the destructor from destroying it.
        v->view = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, fmt::format("view of texture {}", detail::quoted(t->desc.label)),
                                        "vkCreateImageView"));
    }
    return v;
}

}  // namespace detail

const TextureDesc& Texture::desc() const { return impl_->desc; }

TextureView Texture::view() const {
    // The shared pointer counts references to the texture but points at its default view. Holding
    // the view therefore keeps the whole texture alive, without the view owning the texture in a
    // circle.
    return TextureView(std::shared_ptr<detail::TextureViewImpl>(impl_, impl_->default_view.get()));
}

// Size of the view's first level, not of the texture. For a 1000 × 4 texture and base level 3 this
// is 125 wide, and the height, 4 >> 3 = 0, is raised to 1.
std::uint32_t TextureView::width() const { return std::max(1u, impl_->texture->desc.width >> impl_->base_mip); }
std::uint32_t TextureView::height() const { return std::max(1u, impl_->texture->desc.height >> impl_->base_mip); }
TextureFormat TextureView::format() const { return impl_->format; }
std::uint32_t TextureView::usage() const { return impl_->usage; }

// The clamp in effect after the device's limits, which may be lower than the one asked for.
std::uint16_t Sampler::anisotropy_clamp() const { return impl_->anisotropy; }

// Checks run from the cheapest to the ones that need the driver, and no Vulkan object exists until
// all have passed. From then on the shared pointer owns each handle as soon as it is made, so an
// early return releases just what was created.
std::expected<Texture, Error> Device::create_texture(const TextureDesc& desc) const {
    const auto& core = impl_->core;
    const std::string what = fmt::format("texture {}", detail::quoted(desc.label));
    auto invalid = [&](VkResult r, const std::string& detail) {
        return std::unexpected(impl_->report(detail::gpu_error(ErrorFilter::Validation, r, what, detail)));
    };
    if (desc.width == 0 || desc.height == 0)
        return invalid(detail::kRefused, fmt::format("size {} × {}", desc.width, desc.height));
    if (desc.usage == 0) return invalid(detail::kRefused, "no usage");
    // Sample counts are powers of two up to 64, so 4 passes and 3 does not. The cast to
    // VkSampleCountFlagBits further down relies on this.
    if (desc.samples == 0 || !std::has_single_bit(desc.samples) || desc.samples > 64)
        return invalid(detail::kRefused, fmt::format("{} is not a sample count", desc.samples));
    // Number of levels down to 1 × 1, which the longer side decides. For 800 × 600, bit_width(800)
    // is 10: widths 800, 400, 200, 100, 50, 25, 12, 6, 3, 1.
    const std::uint32_t full_chain = std::bit_width(std::max(desc.width, desc.height));
    if (desc.mip_levels == 0 || desc.mip_levels > full_chain)
        return invalid(detail::kRefused, fmt::format("{} mip levels for {} × {} (at most {})", desc.mip_levels,
                                               desc.width, desc.height, full_chain));
    // Vulkan allows no mip chain on a multisample image.
    if (desc.samples > 1 && desc.mip_levels > 1)
        return invalid(detail::kRefused, "a multisample texture has one mip level");
    if (is_depth(desc.format) && (desc.usage & texture_usage::storage_binding))
        return invalid(detail::kRefused, "a depth texture cannot be a storage binding");

    // Every texture is also a transfer destination: it is cleared to zeros when made, so no
    // read ever sees memory the texture never wrote.
    const VkImageUsageFlags usage = detail::vk_image_usage(desc.usage, desc.format);
    // The texture's own format stays at the front: the driver query and the image creation both
    // read formats[0], and the rest serve only the format list.
    std::vector<VkFormat> formats{detail::vk_format(desc.format)};
    for (TextureFormat f : desc.view_formats) {
        if (is_depth(f) != is_depth(desc.format))
            return invalid(detail::kRefused, fmt::format("view format {} does not fit {}", detail::format_name(f),
                                                   detail::format_name(desc.format)));
        formats.push_back(detail::vk_format(f));
    }
    // Vulkan lets a view differ in format from its image only when the image was made with this
    // flag. It is left out when no view formats are asked for, as it can cost the driver
    // optimisations.
    const VkImageCreateFlags flags = desc.view_formats.empty() ? 0 : VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;

    // Vulkan leaves an image with a count the format does not offer undefined: asked first.
    VkImageFormatProperties props{};
    if (VkResult r = vkGetPhysicalDeviceImageFormatProperties(core->physical, formats[0], VK_IMAGE_TYPE_2D,
                                                              VK_IMAGE_TILING_OPTIMAL, usage, flags, &props);
        r != VK_SUCCESS)
        return invalid(r, fmt::format("{} does not offer this usage", detail::format_name(desc.format)));
    // The count can be tested directly against the mask because each flag equals its count: with 4
    // samples, a mask of 5 passes and a mask of 1 fails.
    if (!(props.sampleCounts & desc.samples))
        return invalid(VK_ERROR_FORMAT_NOT_SUPPORTED,
                       fmt::format("sample count {} is not offered by {} (offers {})", desc.samples,
                                   detail::format_name(desc.format), detail::counts_text(props.sampleCounts)));
    if (desc.width > props.maxExtent.width || desc.height > props.maxExtent.height)
        return invalid(detail::kRefused, fmt::format("size {} × {} exceeds {} × {}", desc.width, desc.height,
                                               props.maxExtent.width, props.maxExtent.height));
    if (desc.mip_levels > props.maxMipLevels)
        return invalid(detail::kRefused, fmt::format("{} mip levels exceed {}", desc.mip_levels, props.maxMipLevels));

    auto t = std::make_shared<detail::TextureImpl>();
    t->core = core;
    t->desc = desc;
    t->aspect = is_depth(desc.format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    // Tells the driver which formats views may use, so it need not prepare for every compatible
    // one. The structure is chained in only with the mutable flag, and the formats vector must
    // live until vkCreateImage returns.
    VkImageFormatListCreateInfo list{};
    list.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
    list.viewFormatCount = static_cast<std::uint32_t>(formats.size());
    list.pViewFormats = formats.data();
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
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
        // The destructor tests the handle, so it must be null when nothing was created.
        t->image = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateImage")));
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(core->device, t->image, &req);
    // The bits from the image's requirements limit which memory types may be bound to it, so the
    // choice has to wait until the image exists.
    const auto type = core->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return std::unexpected(impl_->report(detail::gpu_error(
            ErrorFilter::OutOfMemory, VK_ERROR_OUT_OF_DEVICE_MEMORY, what, "no memory type fits")));
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(core->device, &alloc, nullptr, &t->memory); r != VK_SUCCESS) {
        t->memory = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkAllocateMemory")));
    }
    if (VkResult r = vkBindImageMemory(core->device, t->image, t->memory, 0); r != VK_SUCCESS)
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkBindImageMemory")));

    // The first use of the image: it takes the levels from UNDEFINED to GENERAL, the layout that
    // write_texture and the copy to a buffer expect to find. Skipping it would leave their first
    // transition with a wrong old layout.
    auto cleared = impl_->submit_now(what, [&](detail::CommandBufferImpl& cb) {
        const VkImageSubresourceRange range{t->aspect, 0, desc.mip_levels, 0, 1};
        // UNDEFINED as the old layout lets the driver drop whatever the memory held, which is fine
        // because the clear overwrites it all.
        detail::copy_layout(cb.buffer, *t, 0, desc.mip_levels, VK_IMAGE_LAYOUT_UNDEFINED,
                            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Vulkan has separate clear commands for depth and colour images, and each accepts only
        // its own kind.
        if (is_depth(desc.format)) {
            const VkClearDepthStencilValue zero{0.0f, 0};
            vkCmdClearDepthStencilImage(cb.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        } else {
            const VkClearColorValue zero{};
            vkCmdClearColorImage(cb.buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        }
        detail::copy_layout(cb.buffer, *t, 0, desc.mip_levels, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_IMAGE_LAYOUT_GENERAL);
        cb.use(t);
    });
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    // The default view spans all levels with the texture's full usage; narrower ones come from
    // create_view.
    auto view = detail::make_view(t.get(), desc.format, 0, desc.mip_levels, desc.usage);
    if (!view) return std::unexpected(impl_->report(std::move(view.error())));
    t->default_view = std::move(*view);
    return Texture(std::move(t));
}

// Makes a view of part of a texture; what the description leaves out falls back to the texture's
// own format, usage and remaining levels. Checks here keep the view within what the image was
// created for.
std::expected<TextureView, Error> Device::create_view(const Texture& texture, const TextureViewDesc& d) const {
    const auto& t = texture.impl();
    if (!t)
        return impl_->refuse("texture view", "no texture");
    const std::string what = fmt::format("view of texture {}", detail::quoted(t->desc.label));
    const TextureFormat format = d.format.value_or(t->desc.format);
    // The image was created with exactly this set of formats in its format list, so another one
    // would not be valid for a view.
    const bool listed = format == t->desc.format ||
                        std::find(t->desc.view_formats.begin(), t->desc.view_formats.end(), format) !=
                            t->desc.view_formats.end();
    if (!listed)
        return impl_->refuse(what, fmt::format("{} is neither the texture's format nor one of its view formats",
                                               detail::format_name(format)));
    const std::uint32_t levels = t->desc.mip_levels;
    // Without a count the view runs to the last level: base 2 of 5 levels gives 3. A base past the
    // end gives 0 instead of wrapping around, and the next check refuses it.
    const std::uint32_t count = d.mip_count.value_or(d.base_mip < levels ? levels - d.base_mip : 0);
    // The base is tested first, so the subtraction in the last test cannot wrap.
    if (d.base_mip >= levels || count == 0 || count > levels - d.base_mip)
        return impl_->refuse(what, fmt::format("levels {} to {} of {}", d.base_mip, d.base_mip + count, levels));
    const std::uint32_t usage = d.usage.value_or(t->desc.usage);
    // The view's usage may only drop bits the texture has; a bit outside the texture's set leaves
    // a remainder in the mask and is refused.
    if (usage == 0 || (usage & ~t->desc.usage) != 0)
        return impl_->refuse(what, fmt::format("usage {:#x} is not a part of the texture's {:#x}", usage,
                                               t->desc.usage));
    // Tested against the view's format, since a view format may lack storage support that the
    // texture's own format has. Such a view is still possible with a usage that leaves storage
    // out.
    if ((usage & texture_usage::storage_binding) && !detail::offers_storage(impl_->core->physical, format))
        return impl_->refuse(what, fmt::format("{} cannot be a storage view; give the view a usage without it",
                                               detail::format_name(format)));
    // Once made, the view is given a shared reference to the texture, so it stays valid after the
    // caller drops the Texture.
    auto v = detail::make_view(t.get(), format, d.base_mip, count, usage);
    if (!v) return std::unexpected(impl_->report(std::move(v.error())));
    (*v)->owner = t;
    return TextureView(std::shared_ptr<detail::TextureViewImpl>(std::move(*v)));
}

std::expected<Sampler, Error> Device::create_sampler(const SamplerDesc& desc) const {
    const auto& core = impl_->core;
    const std::string what = fmt::format("sampler {}", detail::quoted(desc.label));
    // Written as negated comparisons so that NaN, which fails every comparison, is refused too.
    if (!(desc.lod_min >= 0.0f) || !(desc.lod_max >= desc.lod_min))
        return impl_->refuse(what, fmt::format("level-of-detail clamp {} to {}", desc.lod_min, desc.lod_max));
    auto s = std::make_shared<detail::SamplerImpl>();
    s->core = core;
    // Without the device's anisotropy feature the clamp is 1, whatever was asked.
    std::uint16_t aniso = std::clamp<std::uint16_t>(desc.anisotropy_clamp, 1, 16);
    if (!core->anisotropy) aniso = 1;
    // The device limit is the last bound, itself kept at 1 or more. A request of 16 with a limit
    // of 8 ends as 8, and a request of 0 was already raised to 1.
    aniso = static_cast<std::uint16_t>(
        std::min<float>(aniso, std::max(1.0f, core->limits.maxSamplerAnisotropy)));
    s->anisotropy = aniso;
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
    // A clamp of 1 means no anisotropic filtering. Enabling it without the device feature would be
    // invalid, and the clamp is 1 in that case.
    info.anisotropyEnable = aniso > 1 ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = static_cast<float>(aniso);
    info.minLod = desc.lod_min;
    info.maxLod = desc.lod_max;
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (VkResult r = vkCreateSampler(core->device, &info, nullptr, &s->sampler); r != VK_SUCCESS) {
        s->sampler = VK_NULL_HANDLE;
        return std::unexpected(impl_->report(detail::vk_error(r, what, "vkCreateSampler")));
    }
    return Sampler(std::move(s));
}

// Copies a block of texels from the caller's memory into one mip level by way of a staging buffer.
// The caller's bytes are read before this returns and are not referred to afterwards.
std::expected<void, Error> Queue::write_texture(const Texture& texture, std::uint32_t mip, std::uint32_t x,
                                                std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                                std::span<const std::uint8_t> bytes,
                                                std::uint32_t bytes_per_row) const {
    const auto& t = texture.impl();
    const std::string what = fmt::format("texture {}", detail::quoted(t ? t->desc.label : ""));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail, "writing");
    };
    if (!t) return invalid("no texture");
    const TextureDesc& d = t->desc;
    if (!(d.usage & texture_usage::copy_dst)) return invalid("the texture was not made with copy_dst use");
    if (is_depth(d.format)) return invalid("a depth texture is not written from the processor");
    if (d.samples > 1) return invalid("a multisample texture is not written from the processor");
    if (mip >= d.mip_levels) return invalid(fmt::format("level {} of {}", mip, d.mip_levels));
    const std::uint32_t level_w = std::max(1u, d.width >> mip);
    const std::uint32_t level_h = std::max(1u, d.height >> mip);
    // The offsets are compared first so that the subtractions cannot wrap, and no sum of offset
    // and size is formed that could overflow. Level 2 of a 100 × 60 texture is 25 × 15, so x = 20
    // allows a width of up to 5.
    if (x > level_w || width > level_w - x || y > level_h || height > level_h - y)
        return invalid(fmt::format("region {}, {}, {} × {} outside level {} of {} × {}", x, y, width, height, mip,
                                   level_w, level_h));
    // An empty region inside the level succeeds with nothing to do. Returning here also keeps
    // height - 1 below from wrapping.
    if (width == 0 || height == 0) return {};
    const std::uint64_t row = std::uint64_t{width} * texel_bytes(d.format);
    if (bytes_per_row < row) return invalid(fmt::format("{} bytes per row for rows of {}", bytes_per_row, row));
    // The last row needs no padding after it. Ten texels of 4 bytes make rows of 40; with a pitch
    // of 256 and 3 rows the need is 256 × 2 + 40 = 552 bytes.
    const std::uint64_t need = std::uint64_t{bytes_per_row} * (height - 1) + row;
    if (bytes.size() < need) return invalid(fmt::format("{} bytes for a region of {}", bytes.size(), need));
    // Staged in tight rows, so the caller's row pitch needs no texel alignment.
    std::vector<std::uint8_t> tight(row * height);
    for (std::uint32_t r = 0; r < height; ++r)
        std::copy_n(bytes.data() + std::uint64_t{r} * bytes_per_row, row, tight.data() + r * row);
    auto staging = detail::make_staging(impl_->core, tight);
    if (!staging) return std::unexpected(impl_->report(std::move(staging.error())));
    return impl_->submit_now(what, [&](detail::CommandBufferImpl& cb) {
        // The buffer row length stays zero, which Vulkan reads as tightly packed rows, matching
        // the staging data.
        VkBufferImageCopy region{};
        region.imageSubresource = {t->aspect, mip, 0, 1};
        region.imageOffset = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 0};
        region.imageExtent = {width, height, 1};
        // Only the written level changes layout, and it goes back to GENERAL after the copy so
        // that the next user finds it as expected.
        detail::copy_layout(cb.buffer, *t, mip, 1, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        vkCmdCopyBufferToImage(cb.buffer, (*staging)->buffer, t->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                               &region);
        detail::copy_layout(cb.buffer, *t, mip, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
        // The command buffer holds a reference to the staging buffer, which would otherwise be
        // destroyed when this function returns, whether or not the copy had finished.
        cb.keep.push_back(*staging);
        cb.use(t);
    });
}

}  // namespace vantrel::gpu
