#pragma once
// Errors of the GPU layer and the error scopes that collect them.
//
// Every creation or write call returns its failure as a `vantrel::Error` whose outermost link
// carries a `GpuFailure`: the kind, the Vulkan result and what was being made (on OpenGL, whose
// failures have no result of their own, VK_ERROR_UNKNOWN with the GL error in the message, and
// VK_ERROR_OUT_OF_DEVICE_MEMORY for GL_OUT_OF_MEMORY). A call the layer
// refuses before it reaches Vulkan carries VK_ERROR_FORMAT_NOT_SUPPORTED when the format lacks
// what was asked (a sample count) and VK_ERROR_VALIDATION_FAILED_EXT otherwise. While an error scope is open on
// the calling thread, the same error is also collected by the innermost open scope whose
// filter matches its kind.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::gpu {

enum class ErrorFilter : std::uint8_t {
    Validation,   // a call the layer or Vulkan rejects as invalid (an unsupported sample count)
    OutOfMemory,  // VK_ERROR_OUT_OF_HOST_MEMORY, VK_ERROR_OUT_OF_DEVICE_MEMORY
    Internal,     // any other failing Vulkan result
};

struct GpuFailure {
    ErrorFilter kind = ErrorFilter::Internal;
    std::int32_t vk_result = 0;  // a VkResult
    std::string what;            // "texture \"msaa probe\"", "render pipeline \"world\""
};

// The name of a VkResult ("VK_ERROR_OUT_OF_DEVICE_MEMORY"), or "VkResult <n>" when unknown.
std::string vk_result_name(std::int32_t result);

}  // namespace vantrel::gpu
