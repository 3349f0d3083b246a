/*
 * Leads from nothing to a usable Vulkan device: create_vulkan_instance makes the instance,
 * adapters lists its physical devices, and request_device opens a logical device on one of them.
 * Properties, limits and anisotropy support are read once, when an adapter is listed, and
 * request_device reuses them. Adapters and device cores hold on to the instance, so it outlives
 * them. With validation on, warnings and errors from the layer are gathered in the instance under
 * messages_mutex.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef _WIN32
#include <windows.h>
#endif

#include "gpu/vulkan/vulkan_objects.hpp"
#include "vantrel/gpu/device.hpp"

namespace vantrel::gpu {
namespace {

constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Vulkan may call this from whichever thread made the call at fault, hence the lock. The text is
// copied because data is valid only during the callback. A message without an id keeps the
// separator, as in ": text".
VKAPI_ATTR VkBool32 VKAPI_CALL keep_message(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                             VkDebugUtilsMessageTypeFlagsEXT,
                                             const VkDebugUtilsMessengerCallbackDataEXT* data,
                                             void* user) {
    auto* impl = static_cast<detail::VkInstanceImpl*>(user);
    std::lock_guard lock(impl->messages_mutex);
    impl->messages.push_back(fmt::format("{}: {}", data->pMessageIdName ? data->pMessageIdName : "",
                                         data->pMessage ? data->pMessage : ""));
    // VK_FALSE lets the Vulkan call that caused the message go on as usual.
    return VK_FALSE;
}

// Used twice, for the messenger chained to the instance's creation and for the lasting one. Both
// keep the bare impl pointer, so impl has to stay at its address until the instance is destroyed.
VkDebugUtilsMessengerCreateInfoEXT messenger_info(detail::VkInstanceImpl* impl) {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                           VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = keep_message;
    info.pUserData = impl;
    return info;
}

AdapterType adapter_type(VkPhysicalDeviceType t) {
    switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return AdapterType::Discrete;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return AdapterType::Integrated;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return AdapterType::Virtual;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return AdapterType::Cpu;
    default: return AdapterType::Other;
    }
}

const char* const kNoAdapter =
    "no Vulkan device found (a Vulkan driver is needed; Debian's mesa-vulkan-drivers brings the "
    "CPU device lavapipe)";

}  // namespace

namespace detail {

// The messenger is a child of the instance and goes first. Its destroy function belongs to an
// extension and has to be looked up through the instance. Either handle may be null when creation
// stopped half way.
VkInstanceImpl::~VkInstanceImpl() {
    if (messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, messenger, nullptr);
    }
    // With validation on, this call can still reach keep_message. That works because the message
    // list and its mutex are members, which live until this body has ended.
    if (instance) vkDestroyInstance(instance, nullptr);
}

// The result is a bit mask in which each bit's value is its sample count: 5 (1 + 4) means 1 and 4
// samples. 0 means that the format cannot be an attachment at all.
std::uint32_t sample_counts(VkPhysicalDevice physical, TextureFormat format) {
    const VkImageUsageFlags usage = is_depth(format) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                     : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    VkImageFormatProperties props{};
    if (vkGetPhysicalDeviceImageFormatProperties(physical, vk_format(format), VK_IMAGE_TYPE_2D,
                                                 VK_IMAGE_TILING_OPTIMAL, usage, 0,
                                                 &props) != VK_SUCCESS)
        return 0;
    return props.sampleCounts;
}

DeviceLimits device_limits(VkPhysicalDevice physical, const VkPhysicalDeviceProperties& properties) {
    const VkPhysicalDeviceLimits& l = properties.limits;
    DeviceLimits out;
    out.max_storage_textures_per_stage = l.maxPerStageDescriptorStorageImages;
    out.max_storage_buffers_per_stage = l.maxPerStageDescriptorStorageBuffers;
    for (std::size_t i = 0; i < 3; ++i) {
        out.max_compute_workgroup_size[i] = l.maxComputeWorkGroupSize[i];
        out.max_compute_workgroup_count[i] = l.maxComputeWorkGroupCount[i];
    }
    out.max_compute_invocations = l.maxComputeWorkGroupInvocations;
    out.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
    out.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    // Vulkan 1.1 reports the largest allocation; a buffer has one allocation of its own.
    out.max_buffer_size = std::numeric_limits<std::uint32_t>::max();
    // The properties2 query is core only from 1.1 on, so an older device keeps the 4,294,967,295
    // set above.
    if (properties.apiVersion >= VK_API_VERSION_1_1) {
        VkPhysicalDeviceMaintenance3Properties m3{};
        m3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
        VkPhysicalDeviceProperties2 p2{};
        p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        p2.pNext = &m3;
        vkGetPhysicalDeviceProperties2(physical, &p2);
        out.max_buffer_size = m3.maxMemoryAllocationSize;
    }
    return out;
}

// Depth formats are turned down without asking the driver. For the rest only optimal tiling
// counts, whatever linear tiling would offer.
bool offers_storage(VkPhysicalDevice physical, TextureFormat format) {
    if (is_depth(format)) return false;
    VkFormatProperties props{};
    vkGetPhysicalDeviceFormatProperties(physical, vk_format(format), &props);
    return (props.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
}

}  // namespace detail

// Any failure after impl is made just returns: dropping impl destroys whatever was created up to
// then.
std::expected<std::shared_ptr<detail::InstanceImpl>, Error> detail::create_vulkan_instance(const InstanceOptions& options) {
#ifdef _WIN32
    // The program binds the loader's functions on their first call (a delay-load import): where
    // the loader is missing, that call would end the process, so it is looked for first. The
    // module stays loaded for the process's life.
    static const bool loader = LoadLibraryW(L"vulkan-1.dll") != nullptr;
    if (!loader)
        return std::unexpected(detail::gpu_error(ErrorFilter::Internal, VK_ERROR_INITIALIZATION_FAILED,
                                                 "Vulkan instance", "no Vulkan loader (vulkan-1.dll)"));
#endif
    auto impl = std::make_shared<detail::VkInstanceImpl>();
    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    // Validation that was asked for but is not installed is an error; the instance is not quietly
    // made without it.
    if (options.validation) {
        std::uint32_t count = 0;
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> available(count);
        vkEnumerateInstanceLayerProperties(&count, available.data());
        const bool found = std::any_of(available.begin(), available.end(), [](const auto& l) {
            return std::strcmp(l.layerName, kValidationLayer) == 0;
        });
        if (!found)
            return std::unexpected(detail::gpu_error(
                ErrorFilter::Internal, VK_ERROR_LAYER_NOT_PRESENT, "Vulkan instance",
                fmt::format("the validation layer {} is not installed (Debian package "
                            "vulkan-validationlayers)",
                            kValidationLayer)));
        layers.push_back(kValidationLayer);
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
    // An extension already in the list, such as the debug one added for validation, is not listed
    // twice. The pointers lead into options.extensions, which outlives the vkCreateInstance call.
    // The surfaces flag is kept for request_device, which decides on the swapchain by it.
    for (const auto& e : options.extensions) {
        if (e == VK_KHR_SURFACE_EXTENSION_NAME) impl->surfaces = true;
        if (std::none_of(extensions.begin(), extensions.end(), [&](const char* x) { return e == x; }))
            extensions.push_back(e.c_str());
    }
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "vantrel";
    app.pEngineName = "vantrel";
    // The highest version this program uses. It does not keep out older devices; request_device
    // does that.
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // Also catches what the layer says while the instance itself is made and destroyed.
    VkDebugUtilsMessengerCreateInfoEXT messenger = messenger_info(impl.get());
    if (options.validation) info.pNext = &messenger;
    if (VkResult r = vkCreateInstance(&info, nullptr, &impl->instance); r != VK_SUCCESS) {
        // The destructor goes by this handle and must not destroy an instance that was never made.
        impl->instance = VK_NULL_HANDLE;
        // The loader gives this result when it finds no usable driver, so the message says what to
        // install instead of naming the call.
        if (r == VK_ERROR_INCOMPATIBLE_DRIVER)
            return std::unexpected(detail::gpu_error(ErrorFilter::Internal, r, "Vulkan instance", kNoAdapter));
        return std::unexpected(detail::vk_error(r, "Vulkan instance", "vkCreateInstance"));
    }
    // The messenger chained above works only while the instance is being created or destroyed;
    // this one covers the time between. Its functions come from an extension, so the loader does
    // not export them and they are looked up.
    if (options.validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(impl->instance, "vkCreateDebugUtilsMessengerEXT"));
        if (!create)
            return std::unexpected(detail::gpu_error(ErrorFilter::Internal, VK_ERROR_EXTENSION_NOT_PRESENT,
                                                     "Vulkan instance", "no vkCreateDebugUtilsMessengerEXT"));
        if (VkResult r = create(impl->instance, &messenger, nullptr, &impl->messenger); r != VK_SUCCESS)
            return std::unexpected(detail::vk_error(r, "Vulkan instance", "vkCreateDebugUtilsMessengerEXT"));
    }
    return std::shared_ptr<detail::InstanceImpl>(std::move(impl));
}

// An instance that cannot list its devices gives an empty list, just like one that has none.
std::vector<std::shared_ptr<detail::AdapterImpl>> detail::VkInstanceImpl::adapters() {
    std::uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS) return {};
    std::vector<VkPhysicalDevice> devices(count);
    // Errors are negative and VK_INCOMPLETE is positive, so this accepts a partial list: if a
    // third device appears after a count of 2, the first two are still returned. If there are
    // fewer than counted, the resize below drops the null handles left at the end.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < VK_SUCCESS) return {};
    devices.resize(count);
    std::vector<std::shared_ptr<AdapterImpl>> out;
    for (VkPhysicalDevice physical : devices) {
        auto a = std::make_shared<VkAdapterImpl>();
        // Keeps the instance alive as long as the adapter. It needs the instance to be owned by a
        // shared_ptr, as create_vulkan_instance makes it.
        a->instance = shared_from_this();
        a->physical = physical;
        vkGetPhysicalDeviceProperties(physical, &a->properties);
        a->device_limits = detail::device_limits(physical, a->properties);
        VkPhysicalDeviceFeatures features{};
        vkGetPhysicalDeviceFeatures(physical, &features);
        a->anisotropy = features.samplerAnisotropy == VK_TRUE;
        a->adapter_info.name = a->properties.deviceName;
        a->adapter_info.type = adapter_type(a->properties.deviceType);
        a->adapter_info.vendor_id = a->properties.vendorID;
        a->adapter_info.device_id = a->properties.deviceID;
        out.push_back(std::move(a));
    }
    return out;
}

Error detail::VkInstanceImpl::no_adapter() const {
    return detail::gpu_error(ErrorFilter::Internal, VK_ERROR_INITIALIZATION_FAILED, "adapter", kNoAdapter);
}

std::uint32_t detail::VkAdapterImpl::sample_counts(TextureFormat format) const {
    // The detail:: prefix picks the free function; the bare name would find this member.
    return detail::sample_counts(physical, format);
}

// Checks the version and the queues before anything is created, then makes the device, its
// pipeline cache and the object around them. Anisotropic filtering is on only when the adapter has
// it and the options ask for it; asking for it in vain is no error.
std::expected<std::shared_ptr<detail::DeviceImpl>, Error> detail::VkAdapterImpl::request_device(const DeviceOptions& options) {
    const bool with_anisotropy = anisotropy && options.anisotropic_filtering;
    const std::string what = fmt::format("device on {}", adapter_info.name);
    // A device of version 1.1 ends here with "Vulkan 1.2 is needed, the device offers 1.1".
    if (properties.apiVersion < VK_API_VERSION_1_2)
        return std::unexpected(detail::gpu_error(
            ErrorFilter::Internal, VK_ERROR_INCOMPATIBLE_DRIVER, what,
            fmt::format("Vulkan 1.2 is needed, the device offers {}.{}",
                        VK_API_VERSION_MAJOR(properties.apiVersion),
                        VK_API_VERSION_MINOR(properties.apiVersion))));
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
    std::optional<std::uint32_t> family;
    // Takes the first family that has both bits. Graphics is 1 and compute 2, so the masked flags
    // must equal 3: a family with flags 7 passes, while one with only compute or only graphics
    // does not. One family for both lets all work share one queue, with no change of ownership
    // between families.
    for (std::uint32_t i = 0; i < count && !family; ++i)
        if ((families[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
            (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT))
            family = i;
    if (!family)
        return std::unexpected(detail::gpu_error(ErrorFilter::Internal, VK_ERROR_FEATURE_NOT_PRESENT,
                                                 what, "no queue does both graphics and compute"));
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = *family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceFeatures features{};
    // Samplers may use anisotropy only if it is enabled here, so core->anisotropy below takes the
    // same value.
    features.samplerAnisotropy = with_anisotropy ? VK_TRUE : VK_FALSE;
    // A device of an instance made for surfaces gets the swapchain extension where offered.
    std::uint32_t ext_count = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, nullptr);
    std::vector<VkExtensionProperties> offered(ext_count);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &ext_count, offered.data());
    std::vector<const char*> device_extensions;
    // Both conditions have to hold: vkCreateDevice fails on an extension the device does not
    // offer, and the swapchain extension depends on the surface extension of the instance.
    if (instance->surfaces && std::any_of(offered.begin(), offered.end(), [](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
        }))
        device_extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.enabledExtensionCount = static_cast<std::uint32_t>(device_extensions.size());
    info.ppEnabledExtensionNames = device_extensions.data();
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.pEnabledFeatures = &features;

    auto core = std::make_shared<detail::DeviceCore>();
    core->instance = instance;
    core->physical = physical;
    core->queue_family = *family;
    // The swapchain extension is the only one that can be in the list, so a list that is not empty
    // means it is enabled.
    core->swapchain = !device_extensions.empty();
    if (VkResult r = vkCreateDevice(physical, &info, nullptr, &core->device); r != VK_SUCCESS) {
        // Keeps ~DeviceCore from destroying a device that was never made.
        core->device = VK_NULL_HANDLE;
        return std::unexpected(detail::vk_error(r, what, "vkCreateDevice"));
    }
    vkGetPhysicalDeviceMemoryProperties(physical, &core->memory);
    // Has to come after vkCreateDevice, since the cache is made from core->device. It returns no
    // error: a file that cannot be used only shows in cache_status.
    detail::open_pipeline_cache(*core, properties, options.pipeline_cache);
    core->limits = properties.limits;
    core->public_limits = device_limits;
    core->anisotropy = with_anisotropy;
    auto device = std::make_shared<detail::VkDeviceImpl>();
    device->core = std::move(core);
    device->adapter_info = adapter_info;
    // The queue is number 0 of the single one requested above. It belongs to the device and is
    // never destroyed by itself. core was moved from two lines earlier, so the handle is reached
    // through device->core.
    vkGetDeviceQueue(device->core->device, *family, 0, &device->queue);
    return std::shared_ptr<detail::DeviceImpl>(std::move(device));
}

}  // namespace vantrel::gpu
