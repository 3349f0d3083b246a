#pragma once
// Shader modules, bind groups, render pipelines and compute pipelines.
//
// Bind groups keep uniform buffers, sampled textures and samplers as separate bindings (a
// texture of one group may be sampled through a sampler of another), so shaders declare
// `texture2D` and `sampler` and combine them at the lookup.
//
// Clip space is the one the renderer's shaders are written for: y points up, depth runs 0
// (near) to 1, and front faces are told apart in that space; render passes flip the viewport
// to match on Vulkan, and OpenGL's clip control (upper-left origin, depth 0 to 1) does the same
// where the driver has it, else a fix-up the backend appends to each vertex stage's text.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/gpu/buffer.hpp"
#include "vantrel/gpu/texture.hpp"

namespace vantrel::gpu {

namespace detail {
struct ShaderModuleImpl;
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
struct RenderPipelineImpl;
struct ComputePipelineImpl;
}  // namespace detail

class ShaderModule {
public:
    ShaderModule() = default;
    const std::shared_ptr<detail::ShaderModuleImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit ShaderModule(std::shared_ptr<detail::ShaderModuleImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::ShaderModuleImpl> impl_;
};

// Bits of `BindingLayout::visibility`.
namespace shader_stage {
inline constexpr std::uint32_t vertex = 1;
inline constexpr std::uint32_t fragment = 2;
inline constexpr std::uint32_t compute = 4;
}  // namespace shader_stage

// A storage buffer is read-only to the shaders and a storage texture write-only, 2D, of one
// level: what the layer's compute work needs, and what every device offers.
enum class BindingKind : std::uint8_t { UniformBuffer, SampledTexture, Sampler, StorageBuffer, StorageTexture };

// A shader as the build embeds it: the SPIR-V the Vulkan backend runs, and the GLSL text the
// build translates from that SPIR-V for the OpenGL backend, with the place in the bind groups
// of every resource the text names (OpenGL has no bind groups: the backend binds by name).
struct GlResource {
    std::string_view name;       // the uniform or uniform block's name in the GLSL text
    BindingKind kind = BindingKind::UniformBuffer;  // UniformBuffer or SampledTexture
    std::uint32_t set = 0;       // the bind group and binding of the buffer or the texture
    std::uint32_t binding = 0;
    // The sampler a sampled texture is combined with in the text; both no_sampler for a
    // texture the text reads only by texel loads (the backend still binds a sampler to its
    // unit, or the texture's own state must make it complete).
    static constexpr std::uint32_t no_sampler = 0xffffffffu;
    std::uint32_t sampler_set = 0;
    std::uint32_t sampler_binding = 0;
};

struct ShaderCode {
    std::span<const std::uint8_t> spirv;
    std::string_view glsl;                    // empty where no OpenGL text was made (compute)
    std::span<const GlResource> gl_resources;
};

struct BindingLayout {
    std::uint32_t binding = 0;
    BindingKind kind = BindingKind::UniformBuffer;
    std::uint32_t visibility = shader_stage::fragment;
    // The view format a storage texture binding takes (the one its shader declares).
    TextureFormat storage_format = TextureFormat::Rgba8Unorm;
};

struct BindGroupLayoutDesc {
    std::string label;
    std::vector<BindingLayout> entries;
};

class BindGroupLayout {
public:
    BindGroupLayout() = default;
    const std::shared_ptr<detail::BindGroupLayoutImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit BindGroupLayout(std::shared_ptr<detail::BindGroupLayoutImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::BindGroupLayoutImpl> impl_;
};

// One resource of a bind group: a uniform or storage buffer range, a texture view or a sampler.
struct BindGroupEntry {
    std::uint32_t binding = 0;
    Buffer buffer;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> size;  // to the buffer's end when empty
    TextureView texture;
    Sampler sampler;

    static BindGroupEntry uniform(std::uint32_t binding, Buffer b) {
        BindGroupEntry e;
        e.binding = binding;
        e.buffer = std::move(b);
        return e;
    }
    // A range of a storage buffer; to its end when `size` is empty.
    static BindGroupEntry storage(std::uint32_t binding, Buffer b, std::uint64_t offset = 0,
                                  std::optional<std::uint64_t> size = std::nullopt) {
        BindGroupEntry e;
        e.binding = binding;
        e.buffer = std::move(b);
        e.offset = offset;
        e.size = size;
        return e;
    }
    // A view of one level with storage use.
    static BindGroupEntry storage_texture(std::uint32_t binding, TextureView v) {
        BindGroupEntry e;
        e.binding = binding;
        e.texture = std::move(v);
        return e;
    }
    static BindGroupEntry sampled(std::uint32_t binding, TextureView v) {
        BindGroupEntry e;
        e.binding = binding;
        e.texture = std::move(v);
        return e;
    }
    static BindGroupEntry sampler_at(std::uint32_t binding, Sampler s) {
        BindGroupEntry e;
        e.binding = binding;
        e.sampler = std::move(s);
        return e;
    }
};

struct BindGroupDesc {
    std::string label;
    BindGroupLayout layout;
    std::vector<BindGroupEntry> entries;
};

class BindGroup {
public:
    BindGroup() = default;
    const std::shared_ptr<detail::BindGroupImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit BindGroup(std::shared_ptr<detail::BindGroupImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::BindGroupImpl> impl_;
};

struct PipelineLayoutDesc {
    std::string label;
    std::vector<BindGroupLayout> groups;  // group 0 first
};

class PipelineLayout {
public:
    PipelineLayout() = default;
    const std::shared_ptr<detail::PipelineLayoutImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit PipelineLayout(std::shared_ptr<detail::PipelineLayoutImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::PipelineLayoutImpl> impl_;
};

enum class VertexFormat : std::uint8_t { Float32x2, Float32x3, Float32x4, Uint32 };

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32x3;
    std::uint32_t offset = 0;
    std::uint32_t location = 0;
};

struct VertexBufferLayout {
    std::uint32_t stride = 0;
    std::vector<VertexAttribute> attributes;
};

enum class Topology : std::uint8_t { TriangleList, TriangleStrip, LineList };
enum class CullMode : std::uint8_t { None, Front, Back };
enum class FrontFace : std::uint8_t { Ccw, Cw };
enum class CompareFunction : std::uint8_t {
    Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always
};

struct DepthState {
    TextureFormat format = TextureFormat::Depth32Float;
    bool write = true;
    CompareFunction compare = CompareFunction::Less;
};

enum class BlendFactor : std::uint8_t { Zero, One, SrcAlpha, OneMinusSrcAlpha };

// result = source × src + destination × dst
struct BlendComponent {
    BlendFactor src = BlendFactor::One;
    BlendFactor dst = BlendFactor::Zero;
};

struct BlendState {
    BlendComponent colour;
    BlendComponent alpha;
    // Premultiplied "over": source × 1 + destination × (1 − source alpha), colour and alpha.
    static BlendState premultiplied_over() {
        return {{BlendFactor::One, BlendFactor::OneMinusSrcAlpha},
                {BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
    }
};

struct RenderPipelineDesc {
    std::string label;
    PipelineLayout layout;
    ShaderModule vertex_module;
    std::string vertex_entry = "main";
    ShaderModule fragment_module;
    std::string fragment_entry = "main";
    std::vector<VertexBufferLayout> vertex_buffers;  // empty: no vertex buffers
    Topology topology = Topology::TriangleList;
    CullMode cull = CullMode::None;
    FrontFace front_face = FrontFace::Ccw;
    std::optional<DepthState> depth;
    std::uint32_t samples = 1;
    bool alpha_to_coverage = false;
    // One colour target, all channels written; without blending when `blend` is empty.
    TextureFormat colour_format = TextureFormat::Rgba8UnormSrgb;
    std::optional<BlendState> blend;
};

class RenderPipeline {
public:
    RenderPipeline() = default;
    const std::shared_ptr<detail::RenderPipelineImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit RenderPipeline(std::shared_ptr<detail::RenderPipelineImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::RenderPipelineImpl> impl_;
};

struct ComputePipelineDesc {
    std::string label;
    PipelineLayout layout;
    ShaderModule module;
    std::string entry = "main";
};

class ComputePipeline {
public:
    ComputePipeline() = default;
    explicit operator bool() const { return impl_ != nullptr; }
    const std::shared_ptr<detail::ComputePipelineImpl>& impl() const { return impl_; }

private:
    friend class Device;
    explicit ComputePipeline(std::shared_ptr<detail::ComputePipelineImpl> i) : impl_(std::move(i)) {}
    std::shared_ptr<detail::ComputePipelineImpl> impl_;
};

}  // namespace vantrel::gpu
