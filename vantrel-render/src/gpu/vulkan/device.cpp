/*
 * Runs a Vulkan device's life after its creation: its pipeline cache, its command buffers and what
 * goes to its one queue. Commands are recorded into a buffer with a pool of its own, sent with a
 * fence of their own, and held in a Submission until that fence has signalled. Submissions get
 * rising indices under queue_mutex, and waiting and retiring go by those. The pipeline cache is
 * filled from its file when the device is opened, if the file passes the checks, and is written
 * back when its digest differs from the one last read or written.
 */
#include <fmt/format.h>

#include <system_error>

#include "gpu/vulkan/vulkan_objects.hpp"
#include "vantrel/base/atomic_write.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu::detail {

// The cache belongs to the device and has to go before it. Either handle may be null, since a core
// is also dropped when vkCreateDevice or the making of the cache failed.
DeviceCore::~DeviceCore() {
    if (pipeline_cache) vkDestroyPipelineCache(device, pipeline_cache, nullptr);
    if (device) vkDestroyDevice(device, nullptr);
}

namespace {

// A cache file larger than this is nobody's pipeline cache worth reading.
constexpr std::uintmax_t kLargestCacheFile = std::uintmax_t{256} << 20;

// Empty data gives an empty cache. Failure gives a null handle and no error, because Vulkan takes
// a null cache when it makes pipelines.
VkPipelineCache make_cache(VkDevice device, std::span<const std::uint8_t> data) {
    VkPipelineCacheCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    info.initialDataSize = data.size();
    info.pInitialData = data.empty() ? nullptr : data.data();
    VkPipelineCache cache = VK_NULL_HANDLE;
    if (vkCreatePipelineCache(device, &info, nullptr, &cache) != VK_SUCCESS) return VK_NULL_HANDLE;
    return cache;
}

// The file's data when it passes every check, with the reason it was refused otherwise; a
// missing file is no refusal.
std::expected<std::vector<std::uint8_t>, std::string> read_cache_file(const std::filesystem::path& path,
                                                                      const PipelineCacheIdentity& id) {
    std::error_code ec;
    const bool there = std::filesystem::exists(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (!there) return std::vector<std::uint8_t>{};
    // The size is asked for before reading, so an oversized file is never brought into memory. The
    // limit is 256 * 2^20 = 268,435,456 bytes, and a file of exactly that size still passes.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > kLargestCacheFile) return std::unexpected(fmt::format("{} bytes, larger than any cache", size));
    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(bytes.error().short_form());
    auto data = pipeline_cache_data(*bytes, id);
    if (!data) return std::unexpected(std::move(data.error()));
    // The result gets a vector of its own, as bytes ends with this function.
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

}  // namespace

// Needs core.device to exist already. The identity is filled in first because read_cache_file
// checks the file against it, and store_pipeline_cache later writes it out with the data. A
// missing file leaves cache_status neither loaded nor refused; a rejected one leaves the reason in
// refused, and both go on with an empty cache.
void open_pipeline_cache(DeviceCore& core, const VkPhysicalDeviceProperties& properties,
                         const std::optional<std::filesystem::path>& file) {
    core.cache_identity.vendor_id = properties.vendorID;
    core.cache_identity.device_id = properties.deviceID;
    core.cache_identity.driver_version = properties.driverVersion;
    std::copy(std::begin(properties.pipelineCacheUUID), std::end(properties.pipelineCacheUUID),
              core.cache_identity.cache_uuid.begin());
    core.cache_file = file;
    std::vector<std::uint8_t> data;
    if (file) {
        auto read = read_cache_file(*file, core.cache_identity);
        if (read) data = std::move(*read);
        else core.cache_status.refused = std::move(read.error());
    }
    if (!data.empty()) {
        core.pipeline_cache = make_cache(core.device, data);
        if (core.pipeline_cache) {
            core.cache_status.loaded = true;
            // The digest is of the bare cache data, without what pipeline_cache_file adds for the
            // disk, so store_pipeline_cache can compare it with the digest of what the driver
            // hands out.
            core.cache_on_disk = sha256(data);
            return;
        }
        core.cache_status.refused = "refused by the driver";
    }
    // Without a cache every pipeline is still made, only from the start each time.
    core.pipeline_cache = make_cache(core.device, {});
}

// Tries for a type with both the needed and the preferred flags, then settles for the needed ones;
// within a pass the lowest index wins. With bits = 0b0110 only types 1 and 2 count: if 1 has just
// the needed flags and 2 has both, the result is 2, and if neither has the preferred flags but
// both have the needed ones, it is 1. No match in either pass gives nullopt.
std::optional<std::uint32_t> DeviceCore::memory_type(std::uint32_t bits, VkMemoryPropertyFlags needed,
                                                     VkMemoryPropertyFlags preferred) const {
    for (VkMemoryPropertyFlags want : {needed | preferred, needed})
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::nullopt;
}

VkCommandBufferImpl::~VkCommandBufferImpl() {
    // The pool frees its command buffer; a submitted one is only dropped once its fence is done.
    if (pool) vkDestroyCommandPool(core->device, pool, nullptr);
}

// A global memory barrier: it orders every earlier write before all later access, for buffers and
// images alike, and changes no image layout. The host part has to be asked for, because
// ALL_COMMANDS does not include the host stage.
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

// Moves mips levels, starting at base_mip, of the first array layer from one layout to another; it
// copies no texels itself.
void copy_layout(VkCommandBuffer cb, const VkTextureImpl& t, std::uint32_t base_mip, std::uint32_t mips,
                 VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    // Leaving UNDEFINED discards the old contents, so there are no earlier writes to make
    // available.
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

// Returns a buffer that is already recording; it must be ended before it is submitted. A pool for
// each buffer lets threads record side by side, as Vulkan forbids using one pool from two threads
// at once. When a later step fails, dropping cb destroys the pool.
std::expected<std::shared_ptr<VkCommandBufferImpl>, Error> begin_vk_commands(
    const std::shared_ptr<DeviceCore>& core, const std::string& label) {
    const std::string what = fmt::format("command encoder {}", detail::quoted(label));
    auto cb = std::make_shared<VkCommandBufferImpl>();
    cb->core = core;
    cb->label = label;
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = core->queue_family;
    if (VkResult r = vkCreateCommandPool(core->device, &pool_info, nullptr, &cb->pool); r != VK_SUCCESS) {
        // The handle has no dependable value after a failed call, and the destructor goes by it.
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
    // Work submitted earlier to the same queue is thereby finished and visible before these
    // commands, so they can use its results.
    full_barrier(cb->buffer);
    return cb;
}

// A fence may not be destroyed while the queue still uses it. Entries therefore leave in_flight
// only once their fence has signalled or the queue is idle.
Submission::~Submission() {
    if (fence) vkDestroyFence(core->device, fence, nullptr);
}

// Clearing in_flight can destroy fences and command pools, so the queue has to be idle first.
VkDeviceImpl::~VkDeviceImpl() {
    {
        std::lock_guard lock(queue_mutex);
        if (queue) vkQueueWaitIdle(queue);
        in_flight.clear();
    }
}

// The caller holds queue_mutex. Each fence is asked without waiting, and erasing an entry frees
// its fence and commands unless someone else, such as wait_for, still holds it.
void VkDeviceImpl::retire_locked() {
    std::erase_if(in_flight, [&](const std::shared_ptr<Submission>& s) {
        return vkGetFenceStatus(core->device, s->fence) == VK_SUCCESS;
    });
}

// The caller holds queue_mutex, and cb has been ended. Errors have gone through report by the time
// they are returned.
std::expected<std::uint64_t, Error> VkDeviceImpl::submit_locked(const std::shared_ptr<VkCommandBufferImpl>& cb) {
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
    // The index is taken only after the queue has accepted the work, so a failure leaves no gap.
    // With last_index at 7, success stores 8 in the submission, the buffer and each tracked
    // object's last_use, while failure leaves 7 everywhere.
    s->index = ++last_index;
    cb->index = s->index;
    for (const auto& t : cb->tracked) t->last_use.store(s->index);
    in_flight.push_back(std::move(s));
    return last_index;
}

// The exchange lets a buffer go once, even if it is listed twice or passed by two threads; one
// whose submission failed stays marked and is not tried again. Null entries are skipped. The
// result is the newest index on the queue, which is an older one when nothing went out.
std::uint64_t VkDeviceImpl::submit(std::span<const std::shared_ptr<CommandBufferImpl>> buffers) {
    std::lock_guard lock(queue_mutex);
    retire_locked();
    // A failed submission is in the caller's error scope; the others still go.
    for (const auto& cb : buffers)
        if (cb && !cb->submitted.exchange(true)) (void)submit_locked(std::static_pointer_cast<VkCommandBufferImpl>(cb));
    return last_index;
}

// Waits for everything up to and including index: with 5, 6 and 7 in flight, wait_for(6) waits for
// 5 and 6. An index already retired has nothing left to wait for. The copied pointers keep the
// fences alive if another thread retires them meanwhile.
void VkDeviceImpl::wait_for(std::uint64_t index) {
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

// Returns once the work is submitted, not once it is done. record runs before queue_mutex is taken
// and must leave the buffer recording, since it is ended here.
std::expected<void, Error> VkDeviceImpl::submit_now(const std::string& what,
                                                    const std::function<void(VkCommandBufferImpl&)>& record) {
    auto cb = begin_vk_commands(core, what);
    if (!cb) return std::unexpected(report(std::move(cb.error())));
    record(**cb);
    // Makes the writes visible to the CPU as well, so mapped memory can be read after the fence
    // has signalled.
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

// True means the file was written. False means there was nothing to do: no file or cache, no
// complete data, or the same data as on disk.
std::expected<bool, Error> VkDeviceImpl::store_pipeline_cache() {
    DeviceCore& c = *core;
    if (!c.cache_file || !c.pipeline_cache) return false;
    const std::filesystem::path& path = *c.cache_file;
    std::size_t size = 0;
    if (VkResult r = vkGetPipelineCacheData(c.device, c.pipeline_cache, &size, nullptr); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "the pipeline cache", "vkGetPipelineCacheData", "reading")
                                   .context(path_text(path)));
    std::vector<std::uint8_t> data(size);
    // The cache may grow between the two calls (another thread makes a pipeline): the data then
    // comes short of it and is taken as it is, complete up to what it says.
    VkResult r = vkGetPipelineCacheData(c.device, c.pipeline_cache, &size, data.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE)
        return std::unexpected(vk_error(r, "the pipeline cache", "vkGetPipelineCacheData", "reading")
                                   .context(path_text(path)));
    data.resize(size);
    // An incomplete read is not written; the file keeps what it had.
    if (r == VK_INCOMPLETE || data.empty()) return false;
    const Sha256Digest digest = sha256(data);
    // Comparing and writing under one lock keeps cache_on_disk in step with the file when two
    // threads store at once. The digest is set only after a successful write, so a failed one is
    // tried again on the next call.
    std::lock_guard lock(c.cache_mutex);
    if (c.cache_on_disk == digest) return false;
    if (auto written = write_atomically(path, pipeline_cache_file(data, c.cache_identity)); !written)
        return std::unexpected(std::move(written.error()));
    c.cache_on_disk = digest;
    return true;
}

}  // namespace vantrel::gpu::detail
