#include <fmt/format.h>

#include "gpu/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace detail {

DeviceCore::~DeviceCore() {
    if (device) vkDestroyDevice(device, nullptr);
}

std::optional<std::uint32_t> DeviceCore::memory_type(std::uint32_t bits, VkMemoryPropertyFlags needed,
                                                     VkMemoryPropertyFlags preferred) const {
    for (VkMemoryPropertyFlags want : {needed | preferred, needed})
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::nullopt;
}

void CommandBufferImpl::use(std::shared_ptr<BufferImpl> b) {
    tracked.push_back(b);
    keep.push_back(std::move(b));
}

void CommandBufferImpl::use(std::shared_ptr<TextureImpl> t) {
    tracked.push_back(t);
    keep.push_back(std::move(t));
}

CommandBufferImpl::~CommandBufferImpl() {
    // The pool frees its command buffer; a submitted one is only dropped once its fence is done.
    if (pool) vkDestroyCommandPool(core->device, pool, nullptr);
}

void full_barrier(VkCommandBuffer cb, bool host) {
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT |
                            (host ? VkAccessFlags{VK_ACCESS_HOST_READ_BIT} : VkAccessFlags{0});
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT |
                             (host ? VkPipelineStageFlags{VK_PIPELINE_STAGE_HOST_BIT} : VkPipelineStageFlags{0}),
                         0, 1, &barrier, 0, nullptr, 0, nullptr);
}

void copy_layout(VkCommandBuffer cb, const TextureImpl& t, std::uint32_t base_mip, std::uint32_t mips,
                 VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = from == VK_IMAGE_LAYOUT_UNDEFINED ? 0 : VK_ACCESS_MEMORY_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = t.image;
    b.subresourceRange = {t.aspect, base_mip, mips, 0, 1};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &b);
}

std::expected<std::shared_ptr<CommandBufferImpl>, Error> begin_commands(
    const std::shared_ptr<DeviceCore>& core, const std::string& label) {
    const std::string what = fmt::format("command encoder {}", detail::quoted(label));
    auto cb = std::make_shared<CommandBufferImpl>();
    cb->core = core;
    cb->label = label;
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = core->queue_family;
    if (VkResult r = vkCreateCommandPool(core->device, &pool_info, nullptr, &cb->pool); r != VK_SUCCESS) {
        cb->pool = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what, "vkCreateCommandPool"));
    }
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = cb->pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(core->device, &alloc, &cb->buffer); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what, "vkAllocateCommandBuffers"));
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (VkResult r = vkBeginCommandBuffer(cb->buffer, &begin); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what, "vkBeginCommandBuffer"));
    full_barrier(cb->buffer);
    return cb;
}

Submission::~Submission() {
    if (fence) vkDestroyFence(core->device, fence, nullptr);
}

DeviceImpl::~DeviceImpl() {
    {
        std::lock_guard lock(queue_mutex);
        if (queue) vkQueueWaitIdle(queue);
        in_flight.clear();
    }
}

Error DeviceImpl::report(Error e) {
    const GpuFailure* failure = e.find<GpuFailure>();
    const ErrorFilter kind = failure ? failure->kind : ErrorFilter::Internal;
    std::lock_guard lock(scope_mutex);
    auto it = scopes.find(std::this_thread::get_id());
    if (it != scopes.end())
        for (auto s = it->second.rbegin(); s != it->second.rend(); ++s)
            if (s->filter == kind) {
                s->errors.push_back(e);
                break;
            }
    return e;
}

void DeviceImpl::retire_locked() {
    std::erase_if(in_flight, [&](const std::shared_ptr<Submission>& s) {
        return vkGetFenceStatus(core->device, s->fence) == VK_SUCCESS;
    });
}

std::expected<std::uint64_t, Error> DeviceImpl::submit_locked(const std::shared_ptr<CommandBufferImpl>& cb) {
    const std::string what = detail::quoted(cb->label);
    auto s = std::make_shared<Submission>();
    s->core = core;
    s->commands = cb;
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (VkResult r = vkCreateFence(core->device, &fence_info, nullptr, &s->fence); r != VK_SUCCESS) {
        s->fence = VK_NULL_HANDLE;
        return std::unexpected(report(vk_error(r, what, "vkCreateFence", "submitting")));
    }
    VkSubmitInfo submit_info{};
    submit_info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit_info.commandBufferCount = 1;
    submit_info.pCommandBuffers = &cb->buffer;
    if (VkResult r = vkQueueSubmit(queue, 1, &submit_info, s->fence); r != VK_SUCCESS)
        return std::unexpected(report(vk_error(r, what, "vkQueueSubmit", "submitting")));
    s->index = ++last_index;
    cb->index = s->index;
    for (const auto& t : cb->tracked) t->last_use.store(s->index);
    in_flight.push_back(std::move(s));
    return last_index;
}

std::uint64_t DeviceImpl::submit(std::span<const std::shared_ptr<CommandBufferImpl>> buffers) {
    std::lock_guard lock(queue_mutex);
    retire_locked();
    // A failed submission is in the caller's error scope; the others still go.
    for (const auto& cb : buffers)
        if (cb && !cb->submitted.exchange(true)) (void)submit_locked(cb);
    return last_index;
}

void DeviceImpl::wait_for(std::uint64_t index) {
    std::vector<std::shared_ptr<Submission>> pending;
    {
        std::lock_guard lock(queue_mutex);
        for (const auto& s : in_flight)
            if (s->index <= index) pending.push_back(s);
    }
    // Waited for without the queue lock, so other threads keep submitting meanwhile.
    for (const auto& s : pending)
        vkWaitForFences(core->device, 1, &s->fence, VK_TRUE, UINT64_MAX);
    std::lock_guard lock(queue_mutex);
    retire_locked();
}

std::expected<void, Error> DeviceImpl::submit_now(const std::string& what,
                                               const std::function<void(CommandBufferImpl&)>& record) {
    auto cb = begin_commands(core, what);
    if (!cb) return std::unexpected(report(std::move(cb.error())));
    record(**cb);
    full_barrier((*cb)->buffer, true);
    if (VkResult r = vkEndCommandBuffer((*cb)->buffer); r != VK_SUCCESS)
        return std::unexpected(report(vk_error(r, what, "vkEndCommandBuffer")));
    std::lock_guard lock(queue_mutex);
    retire_locked();
    (*cb)->submitted = true;
    auto index = submit_locked(*cb);
    if (!index) return std::unexpected(std::move(index.error()));
    return {};
}

}  // namespace detail

std::uint64_t Queue::submit(std::span<const CommandBuffer> buffers) const {
    std::vector<std::shared_ptr<detail::CommandBufferImpl>> list;
    for (const auto& b : buffers) list.push_back(b.impl());
    return impl_->submit(list);
}

std::uint64_t submit_one(const Queue& queue, CommandBuffer buffer) {
    const CommandBuffer list[] = {std::move(buffer)};
    return queue.submit(list);
}

const AdapterInfo& Device::adapter_info() const { return impl_->info; }

AdapterFeatures Device::features() const {
    AdapterFeatures f;
    f.anisotropic_filtering = impl_->core->anisotropy;
    return f;
}

DeviceLimits Device::limits() const { return impl_->core->public_limits; }

std::uint32_t Device::format_sample_counts(TextureFormat format) const {
    return detail::sample_counts(impl_->core->physical, format);
}

void Device::push_error_scope(ErrorFilter filter) const {
    std::lock_guard lock(impl_->scope_mutex);
    impl_->scopes[std::this_thread::get_id()].push_back({filter, {}});
}

std::expected<std::vector<Error>, Error> Device::pop_error_scope() const {
    std::lock_guard lock(impl_->scope_mutex);
    auto it = impl_->scopes.find(std::this_thread::get_id());
    if (it == impl_->scopes.end() || it->second.empty())
        return std::unexpected(Error("no error scope is open"));
    std::vector<Error> errors = std::move(it->second.back().errors);
    it->second.pop_back();
    if (it->second.empty()) impl_->scopes.erase(it);
    return errors;
}

void Device::wait_for(std::uint64_t submission) const { impl_->wait_for(submission); }

std::expected<BufferMapping, Error> Device::map_read(const Buffer& buffer) const {
    const auto& b = buffer.impl();
    if (!b || !(b->desc.usage & buffer_usage::map_read) || !b->mapped)
        return std::unexpected(impl_->report(detail::gpu_error(
            ErrorFilter::Validation, detail::kRefused,
            fmt::format("buffer {}", detail::quoted(b ? b->desc.label : "")),
            "the buffer was not made with map_read use", "mapping")));
    impl_->wait_for(b->last_use.load());
    if (!b->coherent) {
        VkMappedMemoryRange range{};
        range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
        range.memory = b->memory;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(impl_->core->device, 1, &range);
    }
    return BufferMapping(b, {b->mapped, static_cast<std::size_t>(b->desc.size)});
}

}  // namespace vantrel::gpu
