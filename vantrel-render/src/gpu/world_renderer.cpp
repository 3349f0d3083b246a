/*
 * Renders the 3D world into a target the caller supplies, one view per render call. Creation
 * builds the shader modules, layouts, samplers and first pipelines; after that each page image
 * becomes a mipmapped or plain texture wrapped in a bind group, kept as one PageDraw per page. An
 * upload packs the frame's geometry lists into shared growable buffers and notes each page's byte
 * offset and count in its PageDraw, which the render pass later walks. New pages arrive with a
 * bind group but no ranges, so geometry has to be uploaded again after the pages are replaced.
 * Render first brings pipelines, samplers, uniform, effects and attachments in line with the
 * current settings, then records a single pass and submits it.
 */
#include "vantrel/gpu/world_renderer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vantrel/embedded/world_fs_bg_code.hpp"
#include "vantrel/embedded/world_fs_bgtex_code.hpp"
#include "vantrel/embedded/world_fs_line_code.hpp"
#include "vantrel/embedded/world_fs_main_code.hpp"
#include "vantrel/embedded/world_fs_main_gl_code.hpp"
#include "vantrel/embedded/world_vs_bg_code.hpp"
#include "vantrel/embedded/world_vs_bgtex_code.hpp"
#include "vantrel/embedded/world_vs_line_code.hpp"
#include "vantrel/embedded/world_vs_main_code.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/perf/frame_trace.hpp"

namespace vantrel::gpu {
namespace {

// The entry points of the world shader, one SPIR-V module each (GLSL has one entry per
// module); all carry the label "world shader".
enum Module : std::size_t { VsMain, FsMain, VsLine, FsLine, VsBg, FsBg, VsBgTex, FsBgTex, ModuleCount };

// Indexes buffers_, so the order has to match the label table in WorldRenderer::create. The Page*
// buffers hold many lists back to back, one range per page; the others hold a single list each.
enum BufferIndex : std::size_t {
    PageVertices, PageIndices, PageBackground, PageEffects, Lines, Background, Effects, BufferCount
};

// Views the elements as raw bytes without copying, so the result is valid only while the source
// list is alive and unchanged. The bytes reach the GPU exactly as laid out in memory, which is why
// the vertex structs must agree with the strides and offsets given to the pipelines.
template <class T>
std::span<const std::uint8_t> bytes_of(std::span<const T> values) {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()};
}

// Ends the process on a broken internal assumption, as opposed to a device failure, which travels
// back as an Error. Being noreturn, it lets buffer() end without a return value.
[[noreturn]] void stop(const char* message) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// Lists laid out one after another into one byte image; each list's byte offset and element
// count, by list index.
struct Packed {
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges;
};

// list_at must return a reference to a vector that outlives the call to it, since the list is read
// in place. With 4-byte indices, lists of 3, 0 and 2 elements give the ranges {0, 3}, {12, 0} and
// {12, 2} and 20 bytes in all; an empty list still gets an entry, so ranges stay aligned with page
// indices.
template <class T, class Lists>
Packed pack(std::size_t count, const Lists& list_at) {
    Packed out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::vector<T>& list = list_at(i);
        // The offset is the image size before this list is appended, so this has to come ahead of
        // the insert.
        out.ranges.emplace_back(out.bytes.size(), static_cast<std::uint32_t>(list.size()));
        const auto b = bytes_of(std::span<const T>(list));
        out.bytes.insert(out.bytes.end(), b.begin(), b.end());
    }
    return out;
}

// Three position floats (12 bytes) and four colour floats (16 bytes) make the 28-byte stride. The
// lines and background pipelines share it, and both are fed from world::ColourVertex lists.
VertexBufferLayout colour_vertex_layout() {
    return {28, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x4, 12, 1}}};
}

}  // namespace

// Replaces the contents from offset 0, allocating a new buffer only when there is none or the
// current one is too small. Empty input changes nothing: the buffer may still be unallocated or
// hold older data, so callers must decide whether to draw from their own counts and not from the
// buffer.
std::expected<void, Error> GrowableBuffer::write(const Device& device, const Queue& queue,
                                                 std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    if (!buffer_ || buffer_.size() < bytes.size()) {
        auto b = device.create_buffer({label_, world::grown_capacity(bytes.size()), usage_});
        if (!b) return std::unexpected(std::move(b.error()));
        // The old contents need no copying across, because the write below supplies everything
        // from the start of the buffer.
        buffer_ = std::move(*b);
        if (!buffer_) stop("allocated above");
    }
    return queue.write_buffer(buffer_, 0, bytes);
}

// Turns one page into a texture with its mip levels plus a bind group for it. Only the group is
// returned; the texture handle is local, so the group is the renderer's sole hold on the image.
std::expected<BindGroup, Error> upload_page(const Device& device, const Queue& queue, const PageUpload& page,
                                            const BindGroupLayout& layout, std::span<const Sampler> samplers) {
    const world::PageImage& base = *page.image;
    // Checked before anything is created on the device. With two samplers, 0 and 1 pass and 2 is
    // refused.
    if (page.sampling >= samplers.size())
        return std::unexpected(Error(fmt::format("upload_page: sampler {} of {}", page.sampling, samplers.size())));
    TextureDesc desc;
    desc.label = "page";
    desc.width = base.width;
    desc.height = base.height;
    // The base image counts as a level of its own: three entries in page.levels make four mip
    // levels, and no entries make one.
    desc.mip_levels = static_cast<std::uint32_t>(1 + page.levels.size());
    desc.format = TextureFormat::Rgba8UnormSrgb;
    desc.usage = texture_usage::copy_dst | texture_usage::texture_binding;
    auto texture = device.create_texture(desc);
    if (!texture) return std::unexpected(std::move(texture.error()));
    // The last argument is the row length in bytes, four per RGBA8 texel, so a page 256 texels
    // wide has rows of 1024 bytes.
    auto written = queue.write_texture(*texture, 0, 0, 0, base.width, base.height, base.pixels, base.width * 4);
    if (!written) return std::unexpected(std::move(written.error()));
    for (std::size_t i = 0; i < page.levels.size(); ++i) {
        const image::MipLevel& l = page.levels[i];
        // levels[0] is the first reduced image, hence level i + 1; level 0 was written from the
        // base above.
        written = queue.write_texture(*texture, static_cast<std::uint32_t>(i + 1), 0, 0, l.width, l.height, l.pixels,
                                      l.width * 4);
        if (!written) return std::unexpected(std::move(written.error()));
    }
    return device.create_bind_group({"page",
                                     layout,
                                     {BindGroupEntry::sampled(0, texture->view()),
                                      BindGroupEntry::sampler_at(1, samplers[page.sampling])}});
}

// Builds the bind groups for all pages without touching a renderer, and notes the sampling choices
// they were built for so that set_sampling can tell whether they still apply. It is all or
// nothing: the first failing page ends the work, and the error names its index.
std::expected<PreparedPages, Error> prepare_pages(const PageContext& context, std::span<const world::PageImage> pages,
                                                  bool texture_filtering, std::uint16_t anisotropic) {
    PreparedPages out;
    out.texture_filtering = texture_filtering;
    out.mipmapped = world::pages_mipmapped(texture_filtering, anisotropic);
    // One chain per page exists even when mipmapping is off; the chains are then empty and
    // upload_page makes single-level textures.
    std::vector<std::vector<image::MipLevel>> chains(pages.size());
    if (out.mipmapped)
        chains = par::map(pages, 1, [](const world::PageImage& p) {
            return image::mip_chain(p.width, p.height, p.pixels);
        });
    // The order gives meaning to PageUpload's sampling index: 0 is nearest, 1 is filtered.
    const Sampler samplers[] = {context.nearest, context.filtered};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        // The sampler follows out.mipmapped, not texture_filtering itself, so pages without a mip
        // chain are paired with the nearest sampler. The upload refers to pages[i] and chains[i],
        // which both outlive the call.
        const PageUpload upload{&pages[i], chains[i], static_cast<std::uint8_t>(out.mipmapped ? 1 : 0)};
        auto group = upload_page(context.device, context.queue, upload, context.page_layout, samplers);
        if (!group) return std::unexpected(std::move(group.error()).context(fmt::format("preparing page {}", i)));
        PageDraw d;
        d.group = std::move(*group);
        out.draws.push_back(std::move(d));
    }
    return out;
}

// Builds a complete renderer or returns the first error. The order matters: the frame group needs
// the frame layout, the uniform buffer and the nearest sampler, and the pipelines need the
// modules, both layouts and the colour format.
std::expected<WorldRenderer, Error> WorldRenderer::create(const Device& device, TextureFormat colour_format,
                                                          const WorldRendererOptions& options) {
    WorldRenderer r;
    r.device_ = device;
    r.options_ = options;
    // OpenGL binds a texture with one sampler state per unit, so the world pass samples the
    // pages through one sampler there; tests ask for that variant on Vulkan too.
    r.gl_ = options.force_gl || device.adapter_info().backend == Backend::Gl;
    r.colour_format_ = colour_format;
    // Listed in the order of Module, because modules_ is filled from this table and
    // build_pipelines indexes it with those values. Only the world fragment shader has a separate
    // GL variant.
    const gpu::ShaderCode* code[ModuleCount] = {
        &embedded::world_vs_main_code(),  r.gl_ ? &embedded::world_fs_main_gl_code() : &embedded::world_fs_main_code(),
        &embedded::world_vs_line_code(),  &embedded::world_fs_line_code(),
        &embedded::world_vs_bg_code(),    &embedded::world_fs_bg_code(),
        &embedded::world_vs_bgtex_code(), &embedded::world_fs_bgtex_code(),
    };
    for (const auto* c : code) {
        auto m = device.create_shader_module("world shader", *c);
        if (!m) return std::unexpected(std::move(m.error()));
        r.modules_.push_back(std::move(*m));
    }
    // Becomes group 0 in the pipelines that use it. Binding 1 takes the nearest sampler, and
    // binding 2 takes the one chosen by refresh_frame_group_for.
    auto frame_layout = device.create_bind_group_layout(
        {"frame",
         {{0, BindingKind::UniformBuffer, shader_stage::vertex | shader_stage::fragment},
          {1, BindingKind::Sampler, shader_stage::fragment},
          {2, BindingKind::Sampler, shader_stage::fragment}}});
    if (!frame_layout) return std::unexpected(std::move(frame_layout.error()));
    r.frame_layout_ = std::move(*frame_layout);
    // Becomes group 1, which changes from page to page while group 0 stays bound.
    auto page_layout = device.create_bind_group_layout(
        {"page", {{0, BindingKind::SampledTexture, shader_stage::fragment}, {1, BindingKind::Sampler, shader_stage::fragment}}});
    if (!page_layout) return std::unexpected(std::move(page_layout.error()));
    r.page_layout_ = std::move(*page_layout);
    auto uniform = device.create_buffer(
        {"frame uniform", sizeof(world::FrameUniform), buffer_usage::uniform | buffer_usage::copy_dst});
    if (!uniform) return std::unexpected(std::move(uniform.error()));
    r.uniform_buffer_ = std::move(*uniform);
    auto nearest = device.create_sampler({"page sampler", FilterMode::Nearest, FilterMode::Nearest,
                                          FilterMode::Nearest, 0.0f, 32.0f, 1});
    if (!nearest) return std::unexpected(std::move(nearest.error()));
    r.nearest_ = std::move(*nearest);
    // Used for the page groups, with a fixed anisotropy of 16. The filtered sampler in the frame
    // group is a separate one that follows the current anisotropic setting.
    auto filtered = device.create_sampler({"page sampler (filtered)", FilterMode::Linear, FilterMode::Linear,
                                           FilterMode::Linear, 0.0f, 32.0f, 16});
    if (!filtered) return std::unexpected(std::move(filtered.error()));
    r.filtered_ = std::move(*filtered);
    // Built with anisotropy 1 and the nearest reuse of the GL flag, then kept in step at
    // every render.
    if (auto g = r.refresh_frame_group_for(device, world::frame_group_key(1, false, r.gl_)); !g)
        return std::unexpected(std::move(g.error()));
    // Starts out single-sampled; render rebuilds the pipelines once a different sample count is
    // chosen.
    if (auto p = r.build_pipelines(device, 1); !p) return std::unexpected(std::move(p.error()));
    // The order must match BufferIndex, and the labels are also the keys that buffer() looks up.
    const std::pair<const char*, std::uint32_t> buffers[BufferCount] = {
        {"page vertices", buffer_usage::vertex}, {"page indices", buffer_usage::index},
        {"page background", buffer_usage::vertex}, {"page effects", buffer_usage::vertex},
        {"lines", buffer_usage::vertex}, {"background", buffer_usage::vertex},
        {"effects", buffer_usage::vertex},
    };
    // copy_dst is added to each buffer because GrowableBuffer fills them through queue writes. No
    // memory is allocated until the first non-empty write.
    for (const auto& [label, usage] : buffers) r.buffers_.emplace_back(label, usage | buffer_usage::copy_dst);
    return r;
}

// Builds all four pipelines for one sample count and installs them together. They are collected in
// locals first, so a failure leaves the previous pipelines in place and samples_ still describing
// them.
std::expected<void, Error> WorldRenderer::build_pipelines(const Device& device, std::uint32_t samples) {
    struct Spec {
        const char* label;
        std::vector<BindGroupLayout> groups;
        Module vs, fs;
        VertexBufferLayout vertices;
        Topology topology;
        CullMode cull;
        bool coverage;
        RenderPipeline* out;
    };
    // The attributes fill the stride without gaps: 12 + 8 + 8 + 16 + 4 + 4 = 52 bytes. A change to
    // world::Vertex has to be mirrored here, as the buffer is filled straight from that struct.
    const VertexBufferLayout world_vertices{52,
                                            {{VertexFormat::Float32x3, 0, 0},
                                             {VertexFormat::Float32x2, 12, 1},
                                             {VertexFormat::Float32x2, 20, 2},
                                             {VertexFormat::Float32x4, 28, 3},
                                             {VertexFormat::Uint32, 44, 4},
                                             {VertexFormat::Uint32, 48, 5}}};
    // Matches world::TexVertex, 12 bytes of position and 8 of texture coordinates, and serves both
    // the textured backgrounds and the paged effects.
    const VertexBufferLayout tex_vertices{20, {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x2, 12, 1}}};
    RenderPipeline world_p, lines_p, background_p, textured_p;
    // The untextured background takes no bind groups, so its shaders work from the vertex data
    // alone. Only the world geometry culls back faces, and only it uses alpha to coverage, which
    // needs at least two samples to have partial steps.
    const Spec specs[] = {
        {"world", {frame_layout_, page_layout_}, VsMain, FsMain, world_vertices, Topology::TriangleList,
         CullMode::Back, samples >= 2, &world_p},
        {"lines", {frame_layout_}, VsLine, FsLine, colour_vertex_layout(), Topology::LineList, CullMode::None, false,
         &lines_p},
        {"background", {}, VsBg, FsBg, colour_vertex_layout(), Topology::TriangleList, CullMode::None, false,
         &background_p},
        {"background textured", {frame_layout_, page_layout_}, VsBgTex, FsBgTex, tex_vertices,
         Topology::TriangleList, CullMode::None, false, &textured_p},
    };
    for (const Spec& s : specs) {
        auto layout = device.create_pipeline_layout({s.label, s.groups});
        if (!layout) return std::unexpected(std::move(layout.error()));
        RenderPipelineDesc d;
        d.label = s.label;
        d.layout = std::move(*layout);
        d.vertex_module = modules_[s.vs];
        d.vertex_entry = "main";
        d.fragment_module = modules_[s.fs];
        d.fragment_entry = "main";
        d.vertex_buffers = {s.vertices};
        d.topology = s.topology;
        d.cull = s.cull;
        d.front_face = FrontFace::Ccw;
        // Reversed depth: 1 at the near plane, cleared to 0.
        d.depth = DepthState{TextureFormat::Depth32Float, true, CompareFunction::GreaterEqual};
        // Has to equal the sample count of the pass attachments, which is why a new count means
        // new pipelines and not just new textures.
        d.samples = samples;
        d.alpha_to_coverage = s.coverage;
        d.colour_format = colour_format_;
        auto p = device.create_render_pipeline(d);
        if (!p) return std::unexpected(std::move(p.error()));
        *s.out = std::move(*p);
    }
    // Nothing below can fail, so pipelines and samples_ change as one.
    world_ = std::move(world_p);
    lines_ = std::move(lines_p);
    background_ = std::move(background_p);
    background_textured_ = std::move(textured_p);
    samples_ = samples;
    return {};
}

// Rebuilds the frame bind group when the sampler key differs from the one in use, and otherwise
// returns at once, which makes it cheap to call on every render. The members are replaced only
// after both device calls succeed.
std::expected<void, Error> WorldRenderer::refresh_frame_group_for(const Device& device, world::FrameGroupKey key) {
    // The test for an existing group matters on the first call, when the initial group_key_ could
    // happen to equal the requested key.
    if (frame_group_.impl() && key == group_key_) return {};
    Sampler slot;
    // The layout requires a sampler at binding 2 in every case, so the nearest one simply fills
    // both slots here.
    if (key.nearest_reuse) {
        slot = nearest_;
    } else {
        auto s = device.create_sampler({"page sampler (filtered)", FilterMode::Linear, FilterMode::Linear,
                                        FilterMode::Linear, 0.0f, 32.0f, key.anisotropy});
        if (!s) return std::unexpected(std::move(s.error()));
        slot = std::move(*s);
    }
    auto g = device.create_bind_group({"frame",
                                       frame_layout_,
                                       {BindGroupEntry::uniform(0, uniform_buffer_),
                                        BindGroupEntry::sampler_at(1, nearest_), BindGroupEntry::sampler_at(2, slot)}});
    if (!g) return std::unexpected(std::move(g.error()));
    frame_group_ = std::move(*g);
    group_key_ = key;
    // Read back from the sampler in the slot, so with nearest reuse it reports that sampler's
    // value and not key.anisotropy.
    filtered_slot_anisotropy_ = slot.anisotropy_clamp();
    return {};
}

// Gathers what prepare_pages needs, so pages can be prepared first and handed to set_sampling
// afterwards. It dereferences device_, which create sets.
PageContext WorldRenderer::page_context() const {
    return {*device_, device_->queue(), page_layout_, nearest_, filtered_};
}

// Takes over prepared pages only if they were built for the sampling settings now in force. If
// filtering was on during preparation and has been switched off since, this returns false and the
// current pages stay. After a true result the geometry must be uploaded again, as the new draws
// carry no ranges.
bool WorldRenderer::set_sampling(PreparedPages prepared) {
    if (prepared.texture_filtering != texture_filtering ||
        prepared.mipmapped != world::pages_mipmapped(texture_filtering, anisotropic))
        return false;
    pages = std::move(prepared.draws);
    return true;
}

// Prepares and installs in one step with the current settings, so no check for outdated sampling
// is needed. On failure the old pages remain.
std::expected<void, Error> WorldRenderer::set_pages(const Device& device, const Queue& queue,
                                                    std::span<const world::PageImage> images) {
    PageContext context{device, queue, page_layout_, nearest_, filtered_};
    auto prepared = prepare_pages(context, images, texture_filtering, anisotropic);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    pages = std::move(prepared->draws);
    return {};
}

// An unknown label ends the process, so pass one of the labels listed in create.
const GrowableBuffer& WorldRenderer::buffer(std::string_view label) const {
    for (const auto& b : buffers_)
        if (b.label() == label) return b;
    stop("no such world buffer");
}

// Sends a frame's geometry to the GPU and records where each page's part lies. Batch i and
// textured background i belong to page i, so the pages must be in place before this is called.
std::expected<void, Error> WorldRenderer::upload(const Device& device, const Queue& queue,
                                                 const world::FrameGeometry& geometry) {
    const perf::PhaseGuard phase(perf::Phase::Upload3d);
    // Zeroed first so that pages beyond the geometry's lists, or all pages if a write below fails,
    // draw nothing instead of using old ranges. Effect ranges are left alone because render sets
    // them itself.
    for (PageDraw& d : pages) {
        d.index_count = 0;
        d.background_count = 0;
    }
    // The shorter of the page draws and the geometry's lists ends each walk.
    const std::size_t backgrounds = std::min(pages.size(), geometry.textured_backgrounds.size());
    const auto bg = pack<world::TexVertex>(backgrounds, [&](std::size_t i) -> const auto& {
        return geometry.textured_backgrounds[i];
    });
    // With 3 pages and 5 batches only the first 3 are packed; with 5 pages and 3 batches the last
    // 2 pages keep a count of 0.
    const std::size_t batches = std::min(pages.size(), geometry.batches.size());
    const auto vertices = pack<world::Vertex>(batches, [&](std::size_t i) -> const auto& {
        return geometry.batches[i].vertices;
    });
    const auto indices = pack<std::uint32_t>(batches, [&](std::size_t i) -> const auto& {
        return geometry.batches[i].indices;
    });
    if (auto w = buffers_[PageBackground].write(device, queue, bg.bytes); !w) return w;
    if (auto w = buffers_[PageVertices].write(device, queue, vertices.bytes); !w) return w;
    if (auto w = buffers_[PageIndices].write(device, queue, indices.bytes); !w) return w;
    // Ranges are recorded only after all three paged writes have succeeded, so no page points at
    // data that was not written.
    for (std::size_t i = 0; i < backgrounds; ++i) {
        pages[i].background_offset = bg.ranges[i].first;
        pages[i].background_count = bg.ranges[i].second;
    }
    for (std::size_t i = 0; i < batches; ++i) {
        pages[i].vertex_offset = vertices.ranges[i].first;
        // The range holds an element count while vertex_size is in bytes; the count is widened to
        // 64 bits before the multiplication so that it cannot wrap at 32.
        pages[i].vertex_size = std::uint64_t{vertices.ranges[i].second} * sizeof(world::Vertex);
        pages[i].index_offset = indices.ranges[i].first;
        pages[i].index_count = indices.ranges[i].second;
    }
    // Kept for the uniform that render builds, so origin and instances change together with the
    // geometry they came with.
    origin_ = geometry.origin;
    instances_ = geometry.instances;
    if (auto w = buffers_[Lines].write(device, queue, bytes_of(std::span<const world::ColourVertex>(geometry.lines))); !w)
        return w;
    // An empty list leaves the old bytes in the buffer, and this count of 0 is what keeps them
    // from being drawn.
    line_vertices_ = static_cast<std::uint32_t>(geometry.lines.size());
    if (auto w = buffers_[Background].write(device, queue,
                                            bytes_of(std::span<const world::ColourVertex>(geometry.backgrounds)));
        !w)
        return w;
    background_vertices_ = static_cast<std::uint32_t>(geometry.backgrounds.size());
    return {};
}

// Tells whether both the colour format and the depth format can be used at this sample count, by
// creating a tiny texture of each inside a validation error scope. probe_override, when set,
// answers instead and no device call is made.
bool WorldRenderer::probe(const Device& device, std::uint32_t samples) const {
    if (probe_override) return probe_override(samples);
    // The layer answers from the formats' own sample counts at once, so the scope's result is
    // never missing.
    device.push_error_scope(ErrorFilter::Validation);
    {
        TextureDesc d;
        d.label = "msaa probe";
        d.width = 4;
        d.height = 4;
        d.samples = samples;
        d.usage = texture_usage::render_attachment;
        d.format = colour_format_;
        (void)device.create_texture(d);
        d.format = TextureFormat::Depth32Float;
        (void)device.create_texture(d);
    }
    // A scope that yields no result counts as unsupported, just as a reported error does.
    auto errors = device.pop_error_scope();
    return errors && errors->empty();
}

// Draws one view from the geometry of the last upload and the current effects, then submits it.
// width and height size the attachments, while view selects the part of them drawn to. Returning
// early on an error means nothing has been submitted.
std::expected<void, Error> WorldRenderer::render(const Device& device, const Queue& queue, const TextureView& target,
                                                 std::uint32_t width, std::uint32_t height,
                                                 const world::WorldCamera& camera, const world::WorldView& view) {
    const perf::PhaseGuard phase(perf::Phase::Render);
    // The floor of 1 keeps a collapsed view from dividing by zero: 800 by 0 becomes 800 by 1, an
    // aspect of 800. The same sizes go to the viewport.
    const float size_x = std::max(view.width, 1.0f);
    const float size_y = std::max(view.height, 1.0f);
    const float aspect = size_x / size_y;

    // unsupported_ is a member and so persists between frames, alongside the count in use.
    // Messages from the choice go to stderr.
    const std::uint32_t samples = world::choose_samples(
        msaa, samples_, unsupported_, [&](std::uint32_t e) { return probe(device, e); },
        [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
    // Must come before the uniform and the attachments, both of which read samples_ after
    // build_pipelines has updated it.
    if (samples != samples_)
        if (auto p = build_pipelines(device, samples); !p) return p;
    if (auto g = refresh_frame_group_for(device, world::frame_group_key(anisotropic, texture_filtering, gl_)); !g)
        return g;

    world::FrameSettings settings;
    settings.fog_start = fog_start;
    settings.fog_end = fog_end;
    settings.fog_colour = fog_colour;
    settings.fog_on = fog_on;
    settings.distance_fade = distance_fade;
    settings.texture_filtering = texture_filtering;
    settings.anisotropic = anisotropic;
    settings.ground_variation = ground_variation;
    settings.ground_detiling = ground_detiling;
    settings.fine_depth = fine_depth;
    uniform_ = world::frame_uniform(settings, camera, view.lens, aspect, origin_, instances_, samples_);
    const auto uniform_image = world::uniform_bytes(uniform_);
    if (auto w = queue.write_buffer(uniform_buffer_, 0, uniform_image); !w) return w;

    // Effects: colour quads whole; the page rows one after another, each to its page.
    if (auto w = buffers_[Effects].write(device, queue, bytes_of(std::span<const world::ColourVertex>(effects.colour)));
        !w)
        return w;
    effect_vertices_ = static_cast<std::uint32_t>(effects.colour.size());
    // Effects are sent on every render, and this frame may have fewer rows than the last, so the
    // old counts are cleared first.
    for (PageDraw& d : pages) d.effect_count = 0;
    const std::size_t rows = std::min(pages.size(), effects.rows.size());
    const auto fx = pack<world::TexVertex>(rows, [&](std::size_t i) -> const auto& { return effects.rows[i]; });
    if (auto w = buffers_[PageEffects].write(device, queue, fx.bytes); !w) return w;
    for (std::size_t i = 0; i < rows; ++i) {
        pages[i].effect_offset = fx.ranges[i].first;
        pages[i].effect_count = fx.ranges[i].second;
    }

    // Attachments, remade only when the size or the sample count changes.
    auto attachment = [&](Texture& t, const char* label, TextureFormat format, std::uint32_t extra) -> std::expected<void, Error> {
        if (t && t.width() == width && t.height() == height && t.desc().samples == samples_) return {};
        TextureDesc d;
        d.label = label;
        d.width = width;
        d.height = height;
        d.samples = samples_;
        d.format = format;
        d.usage = texture_usage::render_attachment | extra;
        auto made = device.create_texture(d);
        if (!made) return std::unexpected(std::move(made.error()));
        t = std::move(*made);
        if (!t) stop("target just created");
        return {};
    };
    // The depth texture can be copied from only if the option asked for it when the renderer was
    // created.
    if (auto a = attachment(depth_, "depth", TextureFormat::Depth32Float,
                            options_.depth_copy_source ? texture_usage::copy_src : 0);
        !a)
        return a;
    if (samples_ >= 2) {
        if (auto a = attachment(msaa_colour_, "msaa colour", colour_format_, 0); !a) return a;
    } else {
        // Single-sampled passes draw straight into the target, so the multisampled texture is
        // released.
        msaa_colour_ = Texture();
    }

    RenderPassDesc pass_desc;
    pass_desc.label = "world";
    // A multisampled pass draws into msaa_colour_ and resolves into the target; both paths use the
    // same pipelines' colour format.
    if (samples_ >= 2) {
        pass_desc.colour.view = msaa_colour_.view();
        pass_desc.colour.resolve = target;
    } else {
        pass_desc.colour.view = target;
    }
    // Any value other than 1 keeps what the colour attachment already holds, letting one view be
    // drawn after another. Under multisampling that attachment is msaa_colour_, not the target.
    pass_desc.colour.load = view.clear == 1 ? LoadOp::Clear : LoadOp::Load;
    pass_desc.colour.clear = {0.0, 0.0, 0.0, 1.0};
    // Depth is cleared on every pass whatever view.clear says, to 0, the far end under reversed
    // depth, so each view starts with empty depth.
    pass_desc.depth = DepthAttachment{depth_.view(), LoadOp::Clear, 0.0f, true};

    // Refilled on each render with the label, page index and element count of every draw call, in
    // the order issued. Draws not tied to a page carry no index.
    draws_.clear();
    CommandEncoder encoder = device.create_command_encoder("frame");
    {
        RenderPass pass = encoder.begin_render_pass(pass_desc);
        pass.set_viewport(view.x, view.y, size_x, size_y, 0.0f, 1.0f);
        const Buffer& bg_buffer = buffers_[Background].buffer();
        if (background_vertices_ > 0 && bg_buffer) {  // (a)
            pass.set_pipeline(background_);
            pass.set_vertex_buffer(0, bg_buffer);
            pass.draw(background_vertices_);
            draws_.push_back({"background", std::nullopt, background_vertices_});
        }
        // Draws one textured range per page. The two member pointers pick which offset and count
        // of PageDraw to use, so the same code serves backgrounds and effects. It returns before
        // setting any state when the buffer was never allocated or no page has anything to draw.
        auto paged = [&](const char* label, const RenderPipeline& pipeline, const Buffer& buffer,
                         std::uint64_t PageDraw::*offset, std::uint32_t PageDraw::*count) {
            if (!buffer || std::ranges::none_of(pages, [&](const PageDraw& d) { return d.*count > 0; })) return;
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, frame_group_);
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const PageDraw& d = pages[i];
                if (d.*count == 0) continue;
                pass.set_bind_group(1, d.group);
                pass.set_vertex_buffer(0, buffer, d.*offset);
                pass.draw(d.*count);
                draws_.push_back({label, i, d.*count});
            }
        };
        paged("background textured", background_textured_, buffers_[PageBackground].buffer(),
              &PageDraw::background_offset, &PageDraw::background_count);  // (b)
        const Buffer& vb = buffers_[PageVertices].buffer();
        const Buffer& ib = buffers_[PageIndices].buffer();
        if (vb && ib && std::ranges::any_of(pages, [](const PageDraw& d) { return d.index_count > 0; })) {  // (c)
            pass.set_pipeline(world_);
            pass.set_bind_group(0, frame_group_);
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const PageDraw& d = pages[i];
                if (d.index_count == 0) continue;
                pass.set_bind_group(1, d.group);
                // Binding at the page's own byte offset makes vertex 0 the first vertex of that
                // page. The indices can therefore stay relative to their batch even though all
                // batches share one buffer.
                pass.set_vertex_buffer(0, vb, d.vertex_offset);
                pass.set_index_buffer(ib, d.index_offset);
                pass.draw_indexed(d.index_count);
                draws_.push_back({"world", i, d.index_count});
            }
        }
        const Buffer& lb = buffers_[Lines].buffer();
        if (lines && line_vertices_ > 0 && lb) {  // (d)
            pass.set_pipeline(lines_);
            pass.set_bind_group(0, frame_group_);
            pass.set_vertex_buffer(0, lb);
            pass.draw(line_vertices_);
            draws_.push_back({"lines", std::nullopt, line_vertices_});
        }
        // Colour effects reuse the background pipeline and its label, so draws_ can hold two
        // "background" entries in one frame. They come after the world and lines, and with a
        // GreaterEqual depth test a later draw at equal depth still passes.
        const Buffer& eb = buffers_[Effects].buffer();
        if (effect_vertices_ > 0 && eb) {  // (e)
            pass.set_pipeline(background_);
            pass.set_vertex_buffer(0, eb);
            pass.draw(effect_vertices_);
            draws_.push_back({"background", std::nullopt, effect_vertices_});
        }
        paged("background textured", background_textured_, buffers_[PageEffects].buffer(), &PageDraw::effect_offset,
              &PageDraw::effect_count);  // (f)
        // The pass has to be ended before the encoder can be finished.
        pass.end();
    }
    auto commands = encoder.finish();
    if (!commands) return std::unexpected(std::move(commands.error()));
    submit_one(queue, std::move(*commands));
    return {};
}

// Derives the view from the full size and the renderer's split and lens settings, while the
// attachments still cover the whole width and height.
std::expected<void, Error> WorldRenderer::render_split(const Device& device, const Queue& queue,
                                                       const TextureView& target, std::uint32_t width,
                                                       std::uint32_t height, const world::WorldCamera& camera) {
    return render(device, queue, target, width, height, camera, world::split_view(width, height, split, lens));
}

}  // namespace vantrel::gpu
