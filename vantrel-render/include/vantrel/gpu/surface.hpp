#pragma once
// A window's surface and its swapchain.
//
// On OpenGL (`adopt_gl`) the surface is the default framebuffer of the context's window: each
// frame is a texture of the layer's own, blitted into the window at `present` (the window's row
// 0 is its bottom row, the texture's its top), and the present mode sets the swap interval
// (Fifo 1, Immediate 0).
//
// The window layer makes the VkSurfaceKHR (it knows the windowing system); the surface takes it
// over on the instance it was made on. `configure` (re)creates the swapchain; `acquire` gives
// the next image as a texture of the layer (render-attachment use, plus copy-from where the
// configuration asks for it) together with the outcome; `present` shows it once everything
// submitted before has finished. An image acquired before a reconfiguration can still be
// presented: its retired swapchain lives as long as the frame.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu {

namespace detail {
struct SurfaceImpl;
struct SwapchainImpl;
}  // namespace detail

class Adapter;
class Device;
class Instance;

enum class PresentMode : std::uint8_t { Fifo, FifoRelaxed, Immediate, Mailbox };
std::string present_mode_name(PresentMode mode);  // "Fifo", "FifoRelaxed", "Immediate", "Mailbox"

enum class CompositeAlpha : std::uint8_t { Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats;  // the surface's order; formats the layer lacks left out
    std::vector<PresentMode> present_modes;
    std::vector<CompositeAlpha> alpha_modes;
    std::uint32_t usages = 0;  // texture_usage bits the swapchain images may take
    // The extent range Vulkan reports; a configuration is clamped into it.
    std::uint32_t min_width = 1, min_height = 1;
    std::uint32_t max_width = 16384, max_height = 16384;
};

struct SurfaceConfig {
    std::uint32_t usage = texture_usage::render_attachment;
    TextureFormat format = TextureFormat::Bgra8UnormSrgb;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    PresentMode present_mode = PresentMode::Fifo;
    CompositeAlpha alpha_mode = CompositeAlpha::Opaque;
    std::uint32_t frame_latency = 2;
    std::vector<TextureFormat> view_formats;
    bool operator==(const SurfaceConfig&) const = default;
};

// The default configuration of a surface at a size: render-attachment use, the first format
// of the list, first-in-first-out, the first alpha mode, a latency of 2. None when the
// surface offers no format the layer has.
std::optional<SurfaceConfig> default_surface_config(const SurfaceCapabilities& caps, std::uint32_t width,
                                                    std::uint32_t height);
// The extent Vulkan may take: each side within the capabilities' range.
void clamp_extent(SurfaceConfig& config, const SurfaceCapabilities& caps);

// The outcomes of asking for the next image.
enum class AcquireOutcome : std::uint8_t { Success, Suboptimal, Timeout, Occluded, Outdated, Lost, Validation };
std::string acquire_outcome_name(AcquireOutcome outcome);  // "Success", ..., "Validation"

class SurfaceTexture {
public:
    const Texture& texture() const { return texture_; }

private:
    friend class Surface;
    Texture texture_;
    std::shared_ptr<detail::SwapchainImpl> swapchain_;
    std::uint32_t index_ = 0;
};

struct Acquired {
    AcquireOutcome outcome = AcquireOutcome::Success;
    std::optional<SurfaceTexture> frame;  // with Success and Suboptimal
};

class Surface {
public:
    // Takes over a VkSurfaceKHR (as its handle) made on `instance`.
    static Surface adopt(const Instance& instance, std::uint64_t vk_surface);
    // The default framebuffer of the window behind an OpenGL instance's context.
    static std::expected<Surface, Error> adopt_gl(const Instance& instance);

    // Whether a queue of the adapter can present to the surface.
    bool supported_by(const Adapter& adapter) const;
    SurfaceCapabilities capabilities(const Adapter& adapter) const;

    // (Re)creates the swapchain for the device; the extent is clamped into the surface's range.
    std::expected<void, Error> configure(const Device& device, const SurfaceConfig& config);
    Acquired acquire();
    // Shows the frame once the work submitted so far has finished.
    std::expected<void, Error> present(SurfaceTexture frame);

private:
    explicit Surface(std::shared_ptr<detail::SurfaceImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::SurfaceImpl> impl_;
};

}  // namespace vantrel::gpu
