#pragma once
// The overlay: the GPU texture that holds the 2D canvas, and its draw over whatever the frame's
// target already shows. Each frame its owner sizes the texture to a compositor's canvas
// (`ensure_canvas`), brings it up to date (`refresh`: the dirty rectangles of the CPU canvas,
// or the GPU compositor run into the texture) and draws it into `target_rect` (`draw`).
//
// With VANTREL_VERIFY_COMPOSE=1 every GPU composition is read back and compared byte for byte
// with the compositor's CPU canvas; a difference stops the program naming the first pixel.
//
// Used on the thread that owns the graphics context. Not built on Windows (no Vulkan there).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "vantrel/base/error.hpp"
#include "vantrel/gpu/device.hpp"
#include "vantrel/gpu2d/gpu_compositor.hpp"
#include "vantrel/sprites/canvas_rect.hpp"
#include "vantrel/sprites/retained.hpp"

namespace vantrel::overlay {

// How the fragment shader samples the canvas.
enum class OverlaySampling : std::uint32_t { Nearest = 0, SharpBilinear = 1, PlainBilinear = 2 };

// The `UiScaling` values of `Overlay::scaling`.
inline constexpr std::uint8_t scaling_smooth = 0;
inline constexpr std::uint8_t scaling_integer = 1;
inline constexpr std::uint8_t scaling_nearest = 2;

// The shader's uniform block, as written to the "overlay params" buffer.
struct OverlayParams {
    std::array<float, 2> tex{};  // canvas size in texels
    std::array<float, 2> dst{};  // target rectangle size in pixels
    std::uint32_t mode = 0;      // OverlaySampling
    std::array<std::uint32_t, 3> zero{};
};
static_assert(sizeof(OverlayParams) == 32);

// In target pixels; x is negative when a wide canvas is fitted to the target's height.
struct TargetRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const TargetRect&) const = default;
};

// Where a cw × ch canvas goes in a W × H target under `scaling`.
TargetRect fit_target_rect(std::uint32_t cw, std::uint32_t ch, std::uint8_t scaling, std::uint32_t target_width,
                           std::uint32_t target_height);
// The sampling `draw` uses for a width × height canvas in `rect`.
OverlaySampling sampling_mode(bool plain_bilinear, std::uint8_t scaling, const TargetRect& rect, std::uint32_t width,
                              std::uint32_t height);
// The bytes of one row of the self-check's read-back: width × 4 rounded up to a multiple of 256.
std::uint32_t check_row_bytes(std::uint32_t width);

class Overlay {
public:
    // A (multiple × 640) × (multiple × 480) canvas texture (the multiple at least 1) and the
    // pipeline drawing into targets of `target_format`.
    static std::expected<Overlay, Error> create(const gpu::Device& device, gpu::TextureFormat target_format,
                                                std::uint64_t multiple = 1);

    // Recreates the texture when its size differs (sizes below 1 count as 1); true on a change.
    // The old contents are lost, and no compositor owns the new texture.
    bool ensure_canvas(const gpu::Device& device, std::uint32_t width, std::uint32_t height);
    // The per-frame path: uploads what changed, or composes on the GPU. A GPU compositor that
    // cannot compose is switched to CPU mode for good.
    void refresh(const gpu::Device& device, const gpu::Queue& queue, sprites::RetainedCompositor& compositor);
    // The headless shots' path: never partial, never switches the compositor. False when the
    // GPU could not compose, so nothing was written: the caller composes on the CPU and
    // refreshes again rather than keep a picture that was never composed.
    bool refresh_whole(const gpu::Device& device, const gpu::Queue& queue, const sprites::RetainedCompositor& compositor);
    // The whole texture from width × height RGBA bytes (whole canvases, movie frames).
    void upload_canvas(const gpu::Queue& queue, std::span<const std::uint8_t> bytes);
    // One rectangle of the texture from canvas bytes of the texture's size.
    void upload_rect(const gpu::Queue& queue, std::span<const std::uint8_t> canvas, sprites::PixelRect rect);
    // Runs the GPU compositor into the texture; false when the GPU cannot compose.
    bool compose_gpu(const gpu::Device& device, const gpu::Queue& queue, const sprites::RetainedCompositor& compositor);
    // Compares the texture with the CPU canvas; reports agreement or stops the program.
    void check_gpu_compose(const gpu::Device& device, const gpu::Queue& queue, std::span<const std::uint8_t> cpu);

    TargetRect target_rect(std::uint32_t target_width, std::uint32_t target_height) const {
        return fit_target_rect(width_, height_, scaling, target_width, target_height);
    }
    // Draws the canvas over the target view's contents, into `rect`.
    void draw(const gpu::Device& device, const gpu::Queue& queue, const gpu::TextureView& target,
              const TargetRect& rect);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    bool storage() const { return storage_; }
    bool has_storage_view() const { return static_cast<bool>(storage_view_); }
    const gpu::Texture& texture() const { return texture_; }
    std::optional<std::uint64_t> canvas_owner() const { return canvas_owner_; }
    std::optional<std::pair<std::uint64_t, std::uint64_t>> gpu_composed() const { return gpu_composed_; }
    const std::optional<gpu2d::GpuCompositor>& gpu_compositor() const { return gpu_compositor_; }

    bool plain_bilinear = false;
    std::uint8_t scaling = scaling_smooth;

    // Tests only: the texture loses its storage view, as on a device that cannot compose.
    void drop_storage_view_for_test() { storage_view_ = {}; }
    // Tests only: the next check sees byte `index` of the read-back's canvas bytes (row-major,
    // width × 4 a row) with its value changed.
    void change_checked_byte_for_test(std::size_t index) { change_for_test_ = index; }

private:
    Overlay() = default;
    std::expected<void, Error> make_canvas(const gpu::Device& device, std::uint32_t width, std::uint32_t height);

    std::optional<std::uint64_t> canvas_owner_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> gpu_composed_;
    std::optional<gpu2d::GpuCompositor> gpu_compositor_;
    gpu::Texture texture_;
    gpu::TextureView storage_view_;
    gpu::BindGroup bind_group_;
    gpu::RenderPipeline pipeline_;
    gpu::BindGroupLayout layout_;
    gpu::Buffer params_;
    std::uint32_t width_ = 1, height_ = 1;
    bool storage_ = false;
    std::optional<std::size_t> change_for_test_;
};

}  // namespace vantrel::overlay
