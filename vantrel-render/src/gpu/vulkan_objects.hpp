#pragma once
// The Vulkan objects behind the layer's handles. Only src/gpu sees Vulkan.
//
// Ownership: every resource holds the `DeviceCore` that owns the VkDevice, so the device goes
// last. Command buffers hold every resource they reference until the GPU has finished them;
// a handle the caller drops early therefore never frees memory still in use.
//
// Synchronisation: every image rests in VK_IMAGE_LAYOUT_GENERAL from its creation on (copies
// move the levels they touch to the transfer layout and back), and every command buffer, copy
// and render pass is fenced by a global memory barrier, so work is ordered by submission order
// alone and no per-resource state is tracked.

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/buffer.hpp"
#include "vantrel/gpu/command.hpp"
#include "vantrel/gpu/error.hpp"
#include "vantrel/gpu/instance.hpp"
#include "vantrel/gpu/pipeline.hpp"
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel/gpu/texture.hpp"
#include "vantrel/formats/sha256.hpp"

namespace vantrel::gpu::detail {

// The result a call carries when the layer refuses it before it reaches Vulkan.
inline constexpr VkResult kRefused = VK_ERROR_VALIDATION_FAILED_EXT;

// "<doing> <what>: <detail>" ("creating texture \"depth\": ..."), carrying the kind, the
// VkResult and what.
Error gpu_error(ErrorFilter kind, VkResult result, const std::string& what, const std::string& detail,
                std::string_view doing = "creating");
// The failure of a Vulkan call: the kind follows from the result.
Error vk_error(VkResult result, const std::string& what, const char* call, std::string_view doing = "creating");
std::string quoted(std::string_view label);
std::string format_name(TextureFormat f);
VkFormat vk_format(TextureFormat f);

struct InstanceImpl {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool surfaces = false;  // VK_KHR_surface is on: devices may present
    std::mutex messages_mutex;
    std::vector<std::string> messages;
    ~InstanceImpl();
};

struct AdapterImpl {
    std::shared_ptr<InstanceImpl> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    AdapterInfo info;
    VkPhysicalDeviceProperties properties{};
    DeviceLimits limits;
    bool anisotropy = false;
};

std::uint32_t sample_counts(VkPhysicalDevice physical, TextureFormat format);
DeviceLimits device_limits(VkPhysicalDevice physical, const VkPhysicalDeviceProperties& properties);

struct DeviceCore {
    std::shared_ptr<InstanceImpl> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkPhysicalDeviceMemoryProperties memory{};
    VkPhysicalDeviceLimits limits{};
    DeviceLimits public_limits;
    bool anisotropy = false;
    bool swapchain = false;  // VK_KHR_swapchain is on
    // Every pipeline is made through it; Vulkan synchronises it itself.
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    PipelineCacheIdentity cache_identity;
    std::optional<std::filesystem::path> cache_file;
    PipelineCacheStatus cache_status;
    std::mutex cache_mutex;  // the two fields below
    std::optional<Sha256Digest> cache_on_disk;  // the data the file holds, when known
    ~DeviceCore();
    // A memory type index for the requirement bits, preferring `preferred` on top of `needed`.
    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags needed,
                                             VkMemoryPropertyFlags preferred) const;
};

// Sets the cache's identity from the device's properties and makes the cache, seeded from the
// file when it passes every check (the status says what became of it).
void open_pipeline_cache(DeviceCore& core, const VkPhysicalDeviceProperties& properties,
                         const std::optional<std::filesystem::path>& file);

// Resources whose last use by a submission matters to the processor (read-back).
struct Tracked {
    std::atomic<std::uint64_t> last_use{0};
};

struct BufferImpl : Tracked {
    std::shared_ptr<DeviceCore> core;
    BufferDesc desc;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint8_t* mapped = nullptr;  // host-visible buffers stay mapped
    bool coherent = true;
    ~BufferImpl();
};

// A host-visible copy source holding `bytes`.
std::expected<std::shared_ptr<BufferImpl>, Error> make_staging(const std::shared_ptr<DeviceCore>& core,
                                                               std::span<const std::uint8_t> bytes);

struct TextureViewImpl;

struct TextureImpl : Tracked, std::enable_shared_from_this<TextureImpl> {
    std::shared_ptr<DeviceCore> core;
    TextureDesc desc;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    // Lives inside the texture (handed out through aliasing pointers), so it holds no owning
    // pointer back.
    std::unique_ptr<TextureViewImpl> default_view;
    bool borrowed = false;  // a swapchain image: the swapchain owns it
    ~TextureImpl();
};

struct TextureViewImpl {
    TextureImpl* texture = nullptr;
    std::shared_ptr<TextureImpl> owner;  // empty for a texture's own default view
    VkImageView view = VK_NULL_HANDLE;
    TextureFormat format = TextureFormat::Rgba8UnormSrgb;
    std::uint32_t base_mip = 0;
    std::uint32_t mip_count = 1;
    std::uint32_t usage = 0;  // texture_usage bits the view serves
    ~TextureViewImpl();
};

// The Vulkan usage of texture_usage bits, and a view of levels of an image.
VkImageUsageFlags vk_image_usage(std::uint32_t usage, TextureFormat format);
std::expected<std::unique_ptr<TextureViewImpl>, Error> make_view(TextureImpl* t, TextureFormat format,
                                                                 std::uint32_t base_mip, std::uint32_t mip_count,
                                                                 std::uint32_t usage);

struct SamplerImpl {
    std::shared_ptr<DeviceCore> core;
    VkSampler sampler = VK_NULL_HANDLE;
    std::uint16_t anisotropy = 1;
    ~SamplerImpl();
};

struct ShaderModuleImpl {
    std::shared_ptr<DeviceCore> core;
    VkShaderModule module = VK_NULL_HANDLE;
    std::string label;
    ~ShaderModuleImpl();
};

struct BindGroupLayoutImpl {
    std::shared_ptr<DeviceCore> core;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    std::vector<BindingLayout> entries;
    ~BindGroupLayoutImpl();
};

struct BindGroupImpl {
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<BindGroupLayoutImpl> layout;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<BufferImpl>> buffers;
    std::vector<std::shared_ptr<TextureViewImpl>> views;
    std::vector<std::shared_ptr<SamplerImpl>> samplers;
    ~BindGroupImpl();
};

struct PipelineLayoutImpl {
    std::shared_ptr<DeviceCore> core;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<BindGroupLayoutImpl>> groups;
    ~PipelineLayoutImpl();
};

struct RenderPipelineImpl {
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<PipelineLayoutImpl> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::string label;
    TextureFormat colour_format = TextureFormat::Rgba8UnormSrgb;
    std::optional<TextureFormat> depth_format;
    std::uint32_t samples = 1;
    std::size_t vertex_buffers = 0;
    ~RenderPipelineImpl();
};

struct ComputePipelineImpl {
    std::shared_ptr<DeviceCore> core;
    std::shared_ptr<PipelineLayoutImpl> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::string label;
    ~ComputePipelineImpl();
};

// Whether the format offers storage-image use with optimal tiling.
bool offers_storage(VkPhysicalDevice physical, TextureFormat format);

// A render pass of one colour attachment, optionally resolved, and an optional depth
// attachment; every layout GENERAL.
std::expected<VkRenderPass, Error> make_render_pass(VkDevice device, const std::string& what,
                                                    TextureFormat colour, std::uint32_t samples,
                                                    LoadOp colour_load, bool colour_store, bool resolve,
                                                    std::optional<TextureFormat> depth, LoadOp depth_load,
                                                    bool depth_store);

// The render pass and framebuffer of one recorded pass.
struct PassObjects {
    std::shared_ptr<DeviceCore> core;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ~PassObjects();
};

struct CommandBufferImpl {
    std::shared_ptr<DeviceCore> core;
    std::string label;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer buffer = VK_NULL_HANDLE;
    std::vector<std::shared_ptr<void>> keep;       // everything the commands reference
    std::vector<std::shared_ptr<Tracked>> tracked;  // buffers and textures among them
    std::atomic<bool> submitted{false};
    std::uint64_t index = 0;  // its submission, once queued
    ~CommandBufferImpl();
    void use(std::shared_ptr<BufferImpl> b);
    void use(std::shared_ptr<TextureImpl> t);
};

// A new command buffer in the recording state, fenced at its start.
std::expected<std::shared_ptr<CommandBufferImpl>, Error> begin_commands(
    const std::shared_ptr<DeviceCore>& core, const std::string& label);
// The barrier between any two pieces of work; with `host`, also makes writes visible to mapped
// reads.
void full_barrier(VkCommandBuffer cb, bool host = false);

// Moves levels of an image between GENERAL and a copy's own layout, around a copy.
void copy_layout(VkCommandBuffer cb, const TextureImpl& t, std::uint32_t base_mip, std::uint32_t mips,
                 VkImageLayout from, VkImageLayout to);

struct Submission {
    std::shared_ptr<DeviceCore> core;
    std::uint64_t index = 0;
    VkFence fence = VK_NULL_HANDLE;
    std::shared_ptr<CommandBufferImpl> commands;
    ~Submission();
};

struct DeviceImpl {
    std::shared_ptr<DeviceCore> core;
    AdapterInfo info;
    VkQueue queue = VK_NULL_HANDLE;

    std::mutex queue_mutex;  // vkQueueSubmit and the list below
    std::uint64_t last_index = 0;
    std::deque<std::shared_ptr<Submission>> in_flight;

    std::mutex scope_mutex;
    struct Scope {
        ErrorFilter filter;
        std::vector<Error> errors;
    };
    std::map<std::thread::id, std::vector<Scope>> scopes;

    ~DeviceImpl();

    // Hands the error to the calling thread's innermost matching scope and returns it.
    Error report(Error e);
    // A call the layer refuses itself, reported as a validation error.
    std::unexpected<Error> refuse(const std::string& what, const std::string& detail,
                                  std::string_view doing = "creating") {
        return std::unexpected(report(gpu_error(ErrorFilter::Validation, kRefused, what, detail, doing)));
    }
    // Submits one finished command buffer and gives its index. Called with queue_mutex held.
    std::expected<std::uint64_t, Error> submit_locked(const std::shared_ptr<CommandBufferImpl>& cb);
    // Submits finished command buffers (each once); returns the last index.
    std::uint64_t submit(std::span<const std::shared_ptr<CommandBufferImpl>> buffers);
    void wait_for(std::uint64_t index);
    // Records with `record` into a fresh command buffer and submits it. No wait: the queue runs
    // it after every earlier submission and before every later one, and the command buffer
    // holds what it copies from until the GPU is done.
    std::expected<void, Error> submit_now(const std::string& what,
                                       const std::function<void(CommandBufferImpl&)>& record);
    // Drops the submissions the GPU has finished. Called with queue_mutex held.
    void retire_locked();
};

struct EncoderState {
    std::shared_ptr<DeviceImpl> device;
    std::string label;
    std::shared_ptr<CommandBufferImpl> commands;
    std::optional<Error> error;
    bool in_pass = false;
    bool compute = false;  // the open pass is a compute pass
    bool finished = false;
    // The open pass.
    TextureFormat pass_colour_format = TextureFormat::Rgba8UnormSrgb;
    std::uint32_t pass_samples = 1;
    std::optional<TextureFormat> pass_depth_format;
    std::shared_ptr<RenderPipelineImpl> pipeline;
    std::shared_ptr<ComputePipelineImpl> compute_pipeline;
    std::vector<std::shared_ptr<BindGroupLayoutImpl>> compute_bound;  // by group index

    // Keeps the first misuse; later commands are still checked but not recorded.
    void fail(const std::string& what, const std::string& detail);
    bool usable() const { return !error && commands && !finished; }
};

}  // namespace vantrel::gpu::detail
