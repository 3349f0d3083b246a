/*
 * Creates GPU buffers straight through Vulkan and fills them from the processor by way of a
 * temporary staging buffer. make_buffer does the work for both create_buffer and make_staging: it
 * creates the handle, finds and binds memory, and maps that memory when the host must reach it.
 * write_buffer checks the range, copies the bytes into staging, then submits a copy into the
 * target. Every failure comes back as an Error value, and whatever a half-built BufferImpl already
 * holds is released by its destructor.
 */
#include <fmt/format.h>

#include <cstring>

#include "gpu/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

// Either handle may be null, because make_buffer can fail after creating just one of them. The
// buffer goes before the memory it is bound to, and freeing the memory also ends its mapping.
BufferImpl::~BufferImpl() {
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
}

namespace {

// A buffer of `size` bytes; host-visible and kept mapped when `host` is set.
std::expected<std::shared_ptr<BufferImpl>, Error> make_buffer(const std::shared_ptr<DeviceCore>& core,
                                                              const BufferDesc& desc,
                                                              VkBufferUsageFlags vk_usage, bool host) {
    // Built first because each failure below names the buffer by it.
    const std::string what = fmt::format("buffer {}", detail::quoted(desc.label));
    auto b = std::make_shared<BufferImpl>();
    b->core = core;
    b->desc = desc;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = desc.size;
    info.usage = vk_usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // On failure the handle is set back to null, so the destructor does not destroy a value the
    // driver may have left there.
    if (VkResult r = vkCreateBuffer(core->device, &info, nullptr, &b->buffer); r != VK_SUCCESS) {
        b->buffer = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what, "vkCreateBuffer"));
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(core->device, b->buffer, &req);
    const auto type =
        host ? core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
             : core->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return std::unexpected(gpu_error(ErrorFilter::OutOfMemory, VK_ERROR_OUT_OF_DEVICE_MEMORY, what,
                                         "no memory type fits"));
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver's size, not desc.size, since alignment and padding can make it larger.
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(core->device, &alloc, nullptr, &b->memory); r != VK_SUCCESS) {
        b->memory = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what, "vkAllocateMemory"));
    }
    // Each buffer has an allocation of its own, so offset 0 meets any alignment the driver asks
    // for.
    if (VkResult r = vkBindBufferMemory(core->device, b->buffer, b->memory, 0); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what, "vkBindBufferMemory"));
    if (host) {
        // Taken from the flags of the type actually chosen; make_staging relies on it to decide
        // whether a flush is needed.
        b->coherent = (core->memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        void* p = nullptr;
        // Mapped once for the whole life of the memory, so later reads and writes use the pointer
        // directly.
        if (VkResult r = vkMapMemory(core->device, b->memory, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what, "vkMapMemory"));
        b->mapped = static_cast<std::uint8_t*>(p);
    }
    return b;
}

}  // namespace

// Returns a mapped buffer that already holds a copy of the bytes, so the caller's span may end
// afterwards. The span must not be empty, because Vulkan allows no buffer of size 0.
std::expected<std::shared_ptr<BufferImpl>, Error> make_staging(const std::shared_ptr<DeviceCore>& core,
                                                               std::span<const std::uint8_t> bytes) {
    BufferDesc desc{"staging", bytes.size(), buffer_usage::copy_src};
    auto b = make_buffer(core, desc, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    if (!b) return b;
    std::memcpy((*b)->mapped, bytes.data(), bytes.size());
    // Writes to non-coherent memory are not visible to the device until flushed. The whole range
    // is named because a partial size would have to respect the device's atom size.
    if (!(*b)->coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = (*b)->memory;
        range.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(core->device, 1, &range);
    }
    return b;
}

}  // namespace detail

const BufferDesc& Buffer::desc() const { return impl_->desc; }

std::expected<Buffer, Error> Device::create_buffer(const BufferDesc& desc) const {
    const std::string what = fmt::format("buffer {}", detail::quoted(desc.label));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail);
    };
    if (desc.size == 0) return invalid("size 0");
    if (desc.usage == 0) return invalid("no usage");
    // A read-back buffer lives in host memory, slow for anything but receiving copies.
    if ((desc.usage & buffer_usage::map_read) && (desc.usage & ~(buffer_usage::map_read | buffer_usage::copy_dst)))
        return invalid("map_read use goes only with copy_dst");
    VkBufferUsageFlags usage = 0;
    if (desc.usage & buffer_usage::copy_src) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    // A map_read buffer is filled by copies, so it becomes a transfer destination even when
    // copy_dst was not asked for.
    if (desc.usage & (buffer_usage::copy_dst | buffer_usage::map_read)) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc.usage & buffer_usage::index) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc.usage & buffer_usage::vertex) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc.usage & buffer_usage::uniform) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc.usage & buffer_usage::storage) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // Only map_read asks for mapped host memory; the other uses prefer device-local memory.
    auto b = detail::make_buffer(impl_->core, desc, usage, (desc.usage & buffer_usage::map_read) != 0);
    if (!b) return std::unexpected(impl_->report(std::move(b.error())));
    return Buffer(std::move(*b));
}

std::expected<void, Error> Queue::write_buffer(const Buffer& buffer, std::uint64_t offset,
                                               std::span<const std::uint8_t> bytes) const {
    const auto& b = buffer.impl();
    const std::string what = fmt::format("buffer {}", detail::quoted(b ? b->desc.label : ""));
    auto invalid = [&](const std::string& detail) {
        return impl_->refuse(what, detail, "writing");
    };
    if (!b) return invalid("no buffer");
    if (!(b->desc.usage & buffer_usage::copy_dst)) return invalid("the buffer was not made with copy_dst use");
    // Subtracting after the offset test keeps the sum from overflowing. With a size of 256 and
    // offset 200, 56 bytes fit and 57 are refused.
    if (offset > b->desc.size || bytes.size() > b->desc.size - offset)
        return invalid(
            fmt::format("{} bytes at offset {} run past its {} bytes", bytes.size(), offset, b->desc.size));
    // Comes after the checks, so an empty write at a bad offset is still an error, and before
    // staging, which needs at least one byte.
    if (bytes.empty()) return {};
    auto staging = detail::make_staging(impl_->core, bytes);
    if (!staging) return std::unexpected(impl_->report(std::move(staging.error())));
    // The callback captures locals by reference, so it has to run before submit_now returns.
    return impl_->submit_now(what, [&](detail::CommandBufferImpl& cb) {
        VkBufferCopy region{0, offset, bytes.size()};
        vkCmdCopyBuffer(cb.buffer, (*staging)->buffer, b->buffer, 1, &region);
        // The command buffer shares ownership of the staging buffer, which would otherwise be
        // freed on return while the device may still be reading it.
        cb.keep.push_back(*staging);
        cb.use(b);
    });
}

}  // namespace vantrel::gpu
