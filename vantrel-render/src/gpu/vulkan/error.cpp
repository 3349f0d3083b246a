/*
 * Translates between Vulkan's terms and the library's own: result codes into names and errors,
 * texture formats into Vulkan formats. vk_error picks the error's kind from the result and puts
 * the failed call and the name from vk_result_name into its text.
 */
#include <fmt/format.h>

#include "gpu/vulkan/vulkan_objects.hpp"

namespace vantrel::gpu {

// The macro turns each listed code into its own spelling. A code not listed keeps its number:
// VK_EVENT_SET, which is 3, gives "VkResult 3".
std::string vk_result_name(std::int32_t result) {
    switch (static_cast<VkResult>(result)) {
#define VANTREL_VK_RESULT(name) \
    case name: return #name;
        VANTREL_VK_RESULT(VK_SUCCESS)
        VANTREL_VK_RESULT(VK_NOT_READY)
        VANTREL_VK_RESULT(VK_TIMEOUT)
        VANTREL_VK_RESULT(VK_INCOMPLETE)
        VANTREL_VK_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
        VANTREL_VK_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        VANTREL_VK_RESULT(VK_ERROR_INITIALIZATION_FAILED)
        VANTREL_VK_RESULT(VK_ERROR_DEVICE_LOST)
        VANTREL_VK_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
        VANTREL_VK_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
        VANTREL_VK_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
        VANTREL_VK_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
        VANTREL_VK_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
        VANTREL_VK_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
        VANTREL_VK_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
        VANTREL_VK_RESULT(VK_ERROR_FRAGMENTED_POOL)
        VANTREL_VK_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
        VANTREL_VK_RESULT(VK_ERROR_INVALID_SHADER_NV)
        VANTREL_VK_RESULT(VK_ERROR_UNKNOWN)
        VANTREL_VK_RESULT(VK_ERROR_VALIDATION_FAILED_EXT)
#undef VANTREL_VK_RESULT
    default: return fmt::format("VkResult {}", result);
    }
}

namespace detail {

// Running out of host or device memory both count as OutOfMemory; every other result, a lost
// device included, is Internal.
Error vk_error(VkResult result, const std::string& what, const char* call, std::string_view doing) {
    const ErrorFilter kind =
        result == VK_ERROR_OUT_OF_HOST_MEMORY || result == VK_ERROR_OUT_OF_DEVICE_MEMORY
            ? ErrorFilter::OutOfMemory
            : ErrorFilter::Internal;
    return gpu_error(kind, result, what, fmt::format("{} failed with {}", call, vk_result_name(result)), doing);
}

VkFormat vk_format(TextureFormat f) {
    switch (f) {
    case TextureFormat::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case TextureFormat::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    }
    // Reached only by a value outside the cases above. With no default there, compilers can warn
    // about a new format that lacks a mapping.
    return VK_FORMAT_UNDEFINED;
}

}  // namespace detail

}  // namespace vantrel::gpu
