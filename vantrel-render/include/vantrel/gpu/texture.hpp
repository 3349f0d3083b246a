#pragma once
// Textures, their views and samplers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::gpu {

class Surface;

namespace detail {
struct TextureImpl;
struct TextureViewImpl;
struct SamplerImpl;
}  // namespace detail

enum class TextureFormat : std::uint8_t {
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8Unorm,
    Bgra8UnormSrgb,
    Depth32Float,
};
// Bytes of one texel: 4 for every format above.
std::uint32_t texel_bytes(TextureFormat format);
bool is_depth(TextureFormat format);
// The layer's fixed name: "Rgba8Unorm", "Rgba8UnormSrgb", "Bgra8Unorm", "Bgra8UnormSrgb", "Depth32Float".
std::string texture_format_name(TextureFormat format);

// Bits of `TextureDesc::usage`.
namespace texture_usage {
inline constexpr std::uint32_t copy_src = 1;
inline constexpr std::uint32_t copy_dst = 2;
inline constexpr std::uint32_t texture_binding = 4;
inline constexpr std::uint32_t storage_binding = 8;
inline constexpr std::uint32_t render_attachment = 16;
}  // namespace texture_usage

struct TextureDesc {
    std::string label;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t mip_levels = 1;
    std::uint32_t samples = 1;
    TextureFormat format = TextureFormat::Rgba8UnormSrgb;
    std::uint32_t usage = 0;
    // Other formats its views may take (RGBA8 sRGB over an RGBA8 unorm texture).
    std::vector<TextureFormat> view_formats;
};

class TextureView {
public:
    TextureView() = default;
    explicit operator bool() const { return impl_ != nullptr; }
    // The size of its first level, its format and the `texture_usage` bits it serves.
    std::uint32_t width() const;
    std::uint32_t height() const;
    TextureFormat format() const;
    std::uint32_t usage() const;
    const std::shared_ptr<detail::TextureViewImpl>& impl() const { return impl_; }

private:
    friend class Texture;
    friend class Device;
    explicit TextureView(std::shared_ptr<detail::TextureViewImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::TextureViewImpl> impl_;
};

struct TextureViewDesc {
    std::optional<TextureFormat> format;  // the texture's own when empty
    std::uint32_t base_mip = 0;
    std::optional<std::uint32_t> mip_count;  // to the last level when empty
    // `texture_usage` bits the view serves, a subset of the texture's; the texture's own when
    // empty. A texture with storage use and an sRGB view format needs it: an sRGB view cannot
    // be a storage view, so that view is given the other uses only.
    std::optional<std::uint32_t> usage;
};

// A shared handle: copies name the same texture, which lives while any copy, view or pending
// GPU work holds it.
class Texture {
public:
    Texture() = default;
    explicit operator bool() const { return impl_ != nullptr; }
    const TextureDesc& desc() const;
    std::uint32_t width() const { return desc().width; }
    std::uint32_t height() const { return desc().height; }
    // The view of every level in the texture's own format, made with the texture. Other views
    // come from `Device::create_view`; render attachments take views of one level.
    TextureView view() const;
    const std::shared_ptr<detail::TextureImpl>& impl() const { return impl_; }

private:
    friend class Device;
    friend class Surface;
    explicit Texture(std::shared_ptr<detail::TextureImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::TextureImpl> impl_;
};

enum class FilterMode : std::uint8_t { Nearest, Linear };

struct SamplerDesc {
    std::string label;
    FilterMode mag = FilterMode::Nearest;
    FilterMode min = FilterMode::Nearest;
    FilterMode mipmap = FilterMode::Nearest;
    // Addressing is repeat along u, v and w.
    float lod_min = 0.0f;
    float lod_max = 32.0f;
    // 1 to 16 (values outside are clamped); 1 when the device lacks anisotropic filtering.
    std::uint16_t anisotropy_clamp = 1;
};

class Sampler {
public:
    Sampler() = default;
    explicit operator bool() const { return impl_ != nullptr; }
    // The anisotropy clamp the sampler was made with, after the device's limits.
    std::uint16_t anisotropy_clamp() const;
    const std::shared_ptr<detail::SamplerImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit Sampler(std::shared_ptr<detail::SamplerImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<detail::SamplerImpl> impl_;
};

}  // namespace vantrel::gpu
