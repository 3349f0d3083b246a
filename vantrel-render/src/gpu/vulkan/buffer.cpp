/*
 * Creates Vulkan buffers, fills them through staging copies and reads them back through mapped
 * memory. A single helper builds both device-local and host-visible buffers; the host-visible ones
 * stay mapped for life. Writes go into a temporary staging buffer and then by a submitted copy
 * into the target, while reads wait for the last use of the buffer and look at its mapping
 * directly. Memory that is not host-coherent is flushed after the processor writes and invalidated
 * before it reads.
 */
#include <fmt/format.h>

#include <cstring>

#include "gpu/vulkan/vulkan_objects.hpp"

namespace vantrel::gpu::detail {

// The handles are tested because make_buffer may give up halfway. Freeing the memory also ends its
// mapping, so no unmap call is needed.
VkBufferImpl::~VkBufferImpl() {
    if (buffer) vkDestroyBuffer(core->device, buffer, nullptr);
    if (memory) vkFreeMemory(core->device, memory, nullptr);
}

namespace {

// A buffer of `size` bytes; host-visible and kept mapped when `host` is set.
std::expected<std::shared_ptr<VkBufferImpl>, Error> make_buffer(const std::shared_ptr<DeviceCore>& core,
                                                                const BufferDesc& desc, VkBufferUsageFlags vk_usage,
                                                                bool host) {
    const std::string what = fmt::format("buffer {}", detail::quoted(desc.label));
    auto b = std::make_shared<VkBufferImpl>();
    b->core = core;
    b->desc = desc;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = desc.size;
    info.usage = vk_usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (VkResult r = vkCreateBuffer(core->device, &info, nullptr, &b->buffer); r != VK_SUCCESS) {
        // Keeps the destructor from destroying a handle that was never made.
        b->buffer = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what, "vkCreateBuffer"));
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(core->device, b->buffer, &req);
    // Being host-visible is passed apart from coherent and cached, and the code below copes with a
    // type that is not coherent. Other buffers favour memory local to the device.
    const auto type =
        host ? core->memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                 VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT)
             : core->memory_type(req.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        return std::unexpected(gpu_error(ErrorFilter::OutOfMemory, VK_ERROR_OUT_OF_DEVICE_MEMORY, what,
                                         "no memory type fits"));
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = *type;
    if (VkResult r = vkAllocateMemory(core->device, &alloc, nullptr, &b->memory); r != VK_SUCCESS) {
        b->memory = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what, "vkAllocateMemory"));
    }
    if (VkResult r = vkBindBufferMemory(core->device, b->buffer, b->memory, 0); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what, "vkBindBufferMemory"));
    if (host) {
        // Looked up from the type actually chosen; make_staging and map_read use it to decide
        // whether to flush or invalidate.
        b->coherent = (core->memory.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
        void* p = nullptr;
        // Mapped once and left so, which Vulkan permits while the device uses the memory.
        if (VkResult r = vkMapMemory(core->device, b->memory, 0, VK_WHOLE_SIZE, 0, &p); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what, "vkMapMemory"));
        b->mapped = static_cast<std::uint8_t*>(p);
    }
    return b;
}

}  // namespace

// Makes a host-visible buffer holding a copy of the bytes, ready as a copy source. The caller must
// keep it alive until the copy has run, which it does by putting it in the command buffer's keep
// list.
std::expected<std::shared_ptr<VkBufferImpl>, Error> make_staging(const std::shared_ptr<DeviceCore>& core,
                                                                 std::span<const std::uint8_t> bytes) {
    BufferDesc desc{"staging", bytes.size(), buffer_usage::copy_src};
    auto b = make_buffer(core, desc, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, true);
    if (!b) return b;
    std::memcpy((*b)->mapped, bytes.data(), bytes.size());
    // Without coherence the device may not see the processor's writes until they are flushed. The
    // whole mapping is flushed, which avoids rounding the range to the device's atom size.
    if (!(*b)->coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = (*b)->memory;
        range.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(core->device, 1, &range);
    }
    return b;
}

std::expected<std::shared_ptr<BufferImpl>, Error> VkDeviceImpl::create_buffer(const BufferDesc& desc) {
    VkBufferUsageFlags usage = 0;
    if (desc.usage & buffer_usage::copy_src) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    // A buffer for reading back is filled by copies on the device, so map_read brings the copy
    // destination usage with it even when copy_dst was not asked for.
    if (desc.usage & (buffer_usage::copy_dst | buffer_usage::map_read)) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc.usage & buffer_usage::index) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc.usage & buffer_usage::vertex) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc.usage & buffer_usage::uniform) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (desc.usage & buffer_usage::storage) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // Only map_read asks for host-visible memory; other buffers are written through write_buffer.
    auto b = make_buffer(core, desc, usage, (desc.usage & buffer_usage::map_read) != 0);
    if (!b) return std::unexpected(report(std::move(b.error())));
    return std::shared_ptr<BufferImpl>(std::move(*b));
}

// The copy runs on the device, so the target needs copy_dst or map_read use but no mapping of its
// own.
std::expected<void, Error> VkDeviceImpl::write_buffer(const std::shared_ptr<BufferImpl>& b, std::uint64_t offset,
                                                      std::span<const std::uint8_t> bytes) {
    const std::string what = fmt::format("buffer {}", detail::quoted(b->desc.label));
    auto staging = make_staging(core, bytes);
    if (!staging) return std::unexpected(report(std::move(staging.error())));
    return submit_now(what, [&](VkCommandBufferImpl& cb) {
        VkBufferCopy region{0, offset, bytes.size()};
        vkCmdCopyBuffer(cb.buffer, (*staging)->buffer, vk(*b).buffer, 1, &region);
        // Holds the staging buffer beyond this function, for as long as the command buffer keeps
        // its list.
        cb.keep.push_back(*staging);
        cb.use(b);
    });
}

// Gives a view straight into the mapping, not a copy, so the span must not outlive the buffer. The
// buffer must have been made with map_read use, since that is what gets it mapped.
std::expected<std::span<const std::uint8_t>, Error> VkDeviceImpl::map_read(const std::shared_ptr<BufferImpl>& buffer) {
    VkBufferImpl& b = vk(*buffer);
    // Must come before the read: until the last recorded use is done the device may still be
    // writing these bytes.
    wait_for(b.last_use.load());
    // Drops stale cached data so that the processor sees what the device wrote; this has to follow
    // the wait.
    if (!b.coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = b.memory;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(core->device, 1, &range);
    }
    // Uses the size asked for, as the allocation may be larger.
    return std::span<const std::uint8_t>(b.mapped, static_cast<std::size_t>(b.desc.size));
}

}  // namespace vantrel::gpu::detail
