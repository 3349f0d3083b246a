// Drawing on lavapipe: clears, a triangle, sampled levels; every picture read back.

#include <cstring>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/embedded/test_flat_colour_frag_code.hpp"
#include "vantrel/embedded/test_flat_colour_vert_code.hpp"
#include "vantrel/embedded/test_half_alpha_frag_code.hpp"
#include "vantrel/embedded/test_sample_level_frag_code.hpp"
#include "vantrel/embedded/test_strip_vert_code.hpp"
#include "vantrel/embedded/test_triangle_frag_code.hpp"
#include "vantrel/embedded/test_triangle_vert_code.hpp"
#include "vantrel/gpu/readback.hpp"

namespace gpu = vantrel::gpu;
namespace embedded = vantrel::embedded;

namespace {

// Renders small scenes on each configured backend and compares the pixels read back with values
// worked out by hand. The tests share one path: create textures, buffers and a pipeline, record a
// render pass, submit it, then read the target as RGBA bytes and in places the depth as floats. A
// pass has to end before its encoder is finished, which is why passes sit in inner scopes or are
// ended explicitly. Helpers unwrap results, build the expected pixels and view arrays as bytes.
// Targets need copy-source usage besides attachment usage, or they could not be read back.
constexpr std::uint32_t kCopySrc = gpu::texture_usage::copy_src;
constexpr std::uint32_t kAttach = gpu::texture_usage::render_attachment;

// Unwraps a result or ends the test. GoogleTest's fatal assertions work only in functions
// returning void, so this records the failure and then throws. Call it on the test's own thread:
// an exception leaving a `std::thread` function terminates the process.
template <class T>
T take(std::expected<T, vantrel::Error> v) {
    if (!v) {
        ADD_FAILURE() << v.error().short_form();
        throw std::runtime_error(v.error().short_form());
    }
    return std::move(*v);
}

// Builds the expected image of one colour: the pixel's bytes, n times over. For 64 × 48 RGBA
// pixels that is 3072 repeats and 12288 bytes.
std::vector<std::uint8_t> repeat(std::initializer_list<std::uint8_t> pixel, std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), pixel);
    return out;
}

// Views the elements in place and copies nothing, so the container must outlive the span. The size
// is in bytes: eight floats give 32.
std::span<const std::uint8_t> bytes_of(const auto& values) {
    return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(values[0])};
}

}  // namespace

class GpuDrawTest : public GpuBackendTest {};
// Each `TEST_P` below runs once for every listed backend, so the expected pixels have to hold on
// all of them.
INSTANTIATE_TEST_SUITE_P(Backends, GpuDrawTest, VANTREL_GPU_TEST_BACKENDS, backend_case_name);

// Clears colour and depth without drawing, so the attachments' load, store, resolve and readback
// are tested apart from any pipeline.
TEST_P(GpuDrawTest, ClearedTargetsReadBackExactly) {
    struct Case {
        gpu::TextureFormat format;
        std::uint32_t samples;
        std::array<double, 4> clear;
        std::initializer_list<std::uint8_t> pixel;  // RGBA
    };
    // A unorm channel stores the value times 255: 0.2, 0.4 and 0.6 become 51, 102 and 153. The
    // sRGB rows keep their colours at 0 or 1, which the sRGB curve leaves unchanged; alpha is not
    // curved, so 0.2 is 51 there too. Expected bytes are in RGBA order even for the BGRA formats.
    const Case cases[] = {
        {gpu::TextureFormat::Rgba8Unorm, 1, {0.2, 0.4, 0.6, 1.0}, {51, 102, 153, 255}},
        {gpu::TextureFormat::Bgra8Unorm, 1, {0.2, 0.4, 0.6, 0.0}, {51, 102, 153, 0}},
        {gpu::TextureFormat::Rgba8UnormSrgb, 1, {1.0, 0.0, 1.0, 1.0}, {255, 0, 255, 255}},
        {gpu::TextureFormat::Bgra8UnormSrgb, 1, {0.0, 1.0, 1.0, 0.2}, {0, 255, 255, 51}},
        // Four samples resolved into the single-sample target.
        {gpu::TextureFormat::Rgba8Unorm, 4, {0.2, 0.4, 0.6, 1.0}, {51, 102, 153, 255}},
    };
    for (const auto& c : cases) {
        // Packs the case into one number for the failure output: the last digit is the sample
        // count, the digits before it the format's enum value.
        SCOPED_TRACE(static_cast<int>(c.format) * 10 + static_cast<int>(c.samples));
        auto target = take(device().create_texture(texture_desc("target", 64, 48, c.format, kAttach | kCopySrc)));
        // Has the case's sample count, because the colour and depth attachments of one pass must
        // agree on it.
        auto depth = take(device().create_texture(
            texture_desc("depth", 64, 48, gpu::TextureFormat::Depth32Float, kAttach | kCopySrc, c.samples)));
        gpu::RenderPassDesc pass = pass_desc(target.view(), c.clear);
        pass.depth.emplace();
        pass.depth->view = depth.view();
        // 0.375 is 3/8, which a 32-bit float holds exactly, so the depth can be compared for
        // equality.
        pass.depth->clear = 0.375f;
        // With four samples the pass draws into a separate texture and resolves into the target.
        // That texture needs no copy usage, since the target alone is read back.
        if (c.samples > 1) {
            auto msaa = take(device().create_texture(texture_desc("msaa", 64, 48, c.format, kAttach, c.samples)));
            pass.colour.view = msaa.view();
            pass.colour.resolve = target.view();
        }
        auto encoder = device().create_command_encoder("clear");
        // Ending the pass at once leaves its clears, and the resolve if there is one, as the only
        // work.
        encoder.begin_render_pass(pass).end();
        gpu::submit_one(device().queue(), take(encoder.finish()));

        const auto image = take(gpu::read_rgba(device(), target));
        EXPECT_EQ(image.width, 64u);
        EXPECT_EQ(image.height, 48u);
        EXPECT_EQ(image.pixels, repeat(c.pixel, 64 * 48));
        // The depth of the four-sample case is not resolved into a single-sample texture, so there
        // is nothing to read back directly.
        if (c.samples == 1) {
            EXPECT_EQ(take(gpu::read_depth(device(), depth)), std::vector<float>(64 * 48, 0.375f));
        }
    }
}

// Checks culling, winding, depth writes and the direction of y together. A flipped y axis or
// swapped front face would put the red half on the wrong side of the diagonal.
TEST_P(GpuDrawTest, TriangleCoversThePixelsOfItsFrontFace) {
    auto target = take(device().create_texture(
        texture_desc("target", 64, 48, gpu::TextureFormat::Rgba8Unorm, kAttach | kCopySrc)));
    auto depth = take(device().create_texture(
        texture_desc("depth", 64, 48, gpu::TextureFormat::Depth32Float, kAttach | kCopySrc)));
    // Two triangles over the diagonal: the lower left one counter-clockwise in clip space (y up),
    // the upper right one clockwise and culled. The diagonal passes through no pixel centre.
    const std::vector<float> positions{-1, -1, 1, -1, -1, 1, 1, 1};
    // Vertices 0, 1, 2 run lower left, lower right, upper left, which is counter-clockwise.
    // Vertices 1, 2, 3 run lower right, upper left, upper right, which is clockwise.
    const std::vector<std::uint32_t> indices{0, 1, 2, 1, 2, 3};
    auto vertices = take(device().create_buffer(
        {"vertices", positions.size() * 4, gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst}));
    auto index_buffer = take(device().create_buffer(
        {"indices", indices.size() * 4, gpu::buffer_usage::index | gpu::buffer_usage::copy_dst}));
    ASSERT_TRUE(device().queue().write_buffer(vertices, 0, bytes_of(positions)));
    ASSERT_TRUE(device().queue().write_buffer(index_buffer, 0, bytes_of(indices)));

    auto layout = take(device().create_pipeline_layout({"triangle", {}}));
    gpu::RenderPipelineDesc desc;
    desc.label = "triangle";
    desc.layout = layout;
    desc.vertex_module = take(device().create_shader_module("triangle.vert", embedded::test_triangle_vert_code()));
    desc.fragment_module = take(device().create_shader_module("triangle.frag", embedded::test_triangle_frag_code()));
    // One vertex is two floats, so the stride is 8 bytes, with a single attribute at offset 0.
    desc.vertex_buffers = {{8, {{gpu::VertexFormat::Float32x2, 0, 0}}}};
    desc.cull = gpu::CullMode::Back;
    desc.front_face = gpu::FrontFace::Ccw;
    // Depth is both tested and written. The triangle's 0.25 passes "less" against the cleared 1.0
    // and then replaces it, which the depth check below relies on.
    desc.depth = gpu::DepthState{gpu::TextureFormat::Depth32Float, true, gpu::CompareFunction::Less};
    desc.colour_format = gpu::TextureFormat::Rgba8Unorm;
    auto pipeline = take(device().create_render_pipeline(desc));
    gpu::RenderPassDesc pass_d = pass_desc(target.view(), {0, 0, 1, 1});
    pass_d.depth.emplace();
    pass_d.depth->view = depth.view();
    auto encoder = device().create_command_encoder("triangle");
    {
        auto pass = encoder.begin_render_pass(pass_d);
        pass.set_pipeline(pipeline);
        pass.set_vertex_buffer(0, vertices);
        pass.set_index_buffer(index_buffer);
        pass.draw_indexed(6);
    }
    gpu::submit_one(device().queue(), take(encoder.finish()));

    const auto image = take(gpu::read_rgba(device(), target));
    const auto depths = take(gpu::read_depth(device(), depth));
    int covered = 0;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            // Pixel centres in clip space are ((2x + 1) / 64 − 1, 1 − (2y + 1) / 48); below the
            // diagonal x + y < 0.
            const bool inside = 3 * (2 * x + 1) < 4 * (2 * y + 1);
            covered += inside;
            const std::size_t i = (y * 64 + x) * 4;
            const std::vector<std::uint8_t> got(image.pixels.begin() + i, image.pixels.begin() + i + 4);
            const std::vector<std::uint8_t> want =
                inside ? std::vector<std::uint8_t>{255, 0, 0, 255} : std::vector<std::uint8_t>{0, 0, 255, 255};
            ASSERT_EQ(got, want) << x << ", " << y;
            // Pixels of the culled half keep the cleared depth as well as the cleared colour, so a
            // triangle that was culled too late would show here.
            ASSERT_EQ(depths[y * 64 + x], inside ? 0.25f : 1.0f) << x << ", " << y;
        }
    // Guards the expectation itself: if the formula put no pixel inside, the loop could pass
    // without having seen the triangle.
    EXPECT_GT(covered, 0);
}

// Shows that a texture created and filled on one thread can be used on another, and that the
// shader reads the level named in its uniform buffer.
TEST_P(GpuDrawTest, TextureWrittenOnAWorkerIsSampledAtTheChosenLevel) {
    // Made and written on a worker thread, drawn with on this one. Level 0 is 4 × 4, level 1
    // 2 × 2, each of one colour.
    std::optional<gpu::Texture> page;
    std::string worker_error;
    // Errors leave the thread as text. A fatal assertion would return from the lambda alone, and
    // an exception from `take` would end the process.
    std::thread worker([&] {
        auto t = device().create_texture(
            texture_desc("page", 4, 4, gpu::TextureFormat::Rgba8Unorm,
                         gpu::texture_usage::texture_binding | gpu::texture_usage::copy_dst, 1, 2));
        if (!t) return void(worker_error = t.error().short_form());
        // Level 0 has 16 pixels in rows of 16 bytes, level 1 has 4 pixels in rows of 8. The
        // differing colours tell which level was sampled.
        const auto level0 = repeat({200, 0, 0, 255}, 16);
        const auto level1 = repeat({0, 128, 0, 128}, 4);
        // Both writes happen while the list is built, before the loop looks at the first result.
        for (auto w : {device().queue().write_texture(*t, 0, 0, 0, 4, 4, level0, 16),
                       device().queue().write_texture(*t, 1, 0, 0, 2, 2, level1, 8)})
            if (!w) return void(worker_error = w.error().short_form());
        // Set as the last step, so a filled `page` means that creation and both writes succeeded.
        page = std::move(*t);
    });
    // The join comes before `page` and `worker_error` are read; without it the two threads would
    // race on them.
    worker.join();
    ASSERT_TRUE(page) << worker_error;

    auto frame_layout = take(device().create_bind_group_layout(
        {"frame", {{0, gpu::BindingKind::UniformBuffer, gpu::shader_stage::fragment},
                   {1, gpu::BindingKind::Sampler, gpu::shader_stage::fragment}}}));
    auto page_layout = take(device().create_bind_group_layout(
        {"page", {{0, gpu::BindingKind::SampledTexture, gpu::shader_stage::fragment}}}));
    // The order of the layouts sets the group numbers: the frame group is bound at 0 and the page
    // group at 1.
    auto layout = take(device().create_pipeline_layout({"sample", {frame_layout, page_layout}}));
    auto vs = take(device().create_shader_module("strip.vert", embedded::test_strip_vert_code()));
    auto fs = take(device().create_shader_module("sample_level.frag", embedded::test_sample_level_frag_code()));
    auto sampler = take(device().create_sampler(gpu::SamplerDesc{}));
    auto page_group =
        take(device().create_bind_group({"page", page_layout, {gpu::BindGroupEntry::sampled(0, page->view())}}));

    struct Case { float level; std::optional<gpu::BlendState> blend; std::initializer_list<std::uint8_t> pixel; };
    // In the blended row the page's alpha of 128 leaves 127/255 of the clear colour. Green stays
    // 128 because the clear has none, and alpha becomes 128 + 127 = 255.
    const Case cases[] = {
        {0.0f, std::nullopt, {200, 0, 0, 255}},
        {1.0f, std::nullopt, {0, 128, 0, 128}},
        // Premultiplied "over" the clear colour (0, 0, 255, 255): blue × (1 − 128/255) = 127.
        {1.0f, gpu::BlendState::premultiplied_over(), {0, 128, 127, 255}},
    };
    for (const auto& c : cases) {
        // Adds 10 for a blended case, so the trace reads 0, 1 or 11.
        SCOPED_TRACE(c.level + (c.blend ? 10 : 0));
        auto params =
            take(device().create_buffer({"params", 16, gpu::buffer_usage::uniform | gpu::buffer_usage::copy_dst}));
        // The level is the first of four floats, which fill the 16-byte uniform buffer.
        const std::array<float, 4> level{c.level, 0, 0, 0};
        ASSERT_TRUE(device().queue().write_buffer(params, 0, bytes_of(level)));
        auto frame_group = take(device().create_bind_group(
            {"frame", frame_layout,
             {gpu::BindGroupEntry::uniform(0, params), gpu::BindGroupEntry::sampler_at(1, sampler)}}));
        gpu::RenderPipelineDesc desc;
        desc.label = "sample";
        desc.layout = layout;
        desc.vertex_module = vs;
        desc.fragment_module = fs;
        desc.topology = gpu::Topology::TriangleStrip;
        desc.colour_format = gpu::TextureFormat::Rgba8Unorm;
        desc.blend = c.blend;
        // Blending is part of the pipeline, so each case needs one of its own, while the layouts,
        // modules and page group are shared.
        auto pipeline = take(device().create_render_pipeline(desc));
        auto target = take(device().create_texture(
            texture_desc("target", 8, 8, gpu::TextureFormat::Rgba8Unorm, kAttach | kCopySrc)));
        auto encoder = device().create_command_encoder("sample");
        {
            auto pass = encoder.begin_render_pass(pass_desc(target.view(), {0, 0, 1, 1}));
            pass.set_pipeline(pipeline);
            pass.set_bind_group(0, frame_group);
            pass.set_bind_group(1, page_group);
            // Four strip vertices make two triangles that cover the target. No vertex buffer is
            // bound, as the vertex shader works from the vertex index.
            pass.draw(4);
        }
        gpu::submit_one(device().queue(), take(encoder.finish()));
        EXPECT_EQ(take(gpu::read_rgba(device(), target)).pixels, repeat(c.pixel, 64));
    }
}

TEST_P(GpuDrawTest, AlphaToCoverageCoversPartOfEachPixel) {
    // Four samples resolved into the target. Without alpha to coverage every sample takes the
    // fragment (alpha kept); with it only some do, so red lands between the clear and the
    // fragment.
    auto layout = take(device().create_pipeline_layout({"empty", {}}));
    auto vs = take(device().create_shader_module("strip.vert", embedded::test_strip_vert_code()));
    auto fs = take(device().create_shader_module("half_alpha.frag", embedded::test_half_alpha_frag_code()));
    for (const bool coverage : {false, true}) {
        SCOPED_TRACE(coverage);
        gpu::RenderPipelineDesc desc;
        desc.label = "coverage";
        desc.layout = layout;
        desc.vertex_module = vs;
        desc.fragment_module = fs;
        desc.topology = gpu::Topology::TriangleStrip;
        // The pipeline's sample count has to equal that of the attachment created below with 4
        // samples.
        desc.samples = 4;
        desc.alpha_to_coverage = coverage;
        desc.colour_format = gpu::TextureFormat::Rgba8Unorm;
        auto pipeline = take(device().create_render_pipeline(desc));
        auto target = take(device().create_texture(
            texture_desc("target", 4, 4, gpu::TextureFormat::Rgba8Unorm, kAttach | kCopySrc)));
        auto msaa =
            take(device().create_texture(texture_desc("msaa", 4, 4, gpu::TextureFormat::Rgba8Unorm, kAttach, 4)));
        // Black with full alpha: any red in the result comes from the fragment, and its amount
        // shows how many samples were covered.
        gpu::RenderPassDesc pass_d = pass_desc(msaa.view(), {0, 0, 0, 1});
        pass_d.colour.resolve = target.view();
        auto encoder = device().create_command_encoder("coverage");
        {
            auto pass = encoder.begin_render_pass(pass_d);
            pass.set_pipeline(pipeline);
            pass.draw(4);
        }
        gpu::submit_one(device().queue(), take(encoder.finish()));
        const auto image = take(gpu::read_rgba(device(), target));
        // Which samples an alpha of about one half covers is left to the implementation, so red is
        // only bounded. Two of four samples would average to about 128, none would give 0 and all
        // would give 255. Without coverage the four samples are equal and the resolve returns the
        // fragment exactly.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            if (coverage) {
                EXPECT_GT(image.pixels[i], 0) << i / 4;
                EXPECT_LT(image.pixels[i], 255) << i / 4;
            } else {
                EXPECT_EQ(std::vector(image.pixels.begin() + i, image.pixels.begin() + i + 4),
                          (std::vector<std::uint8_t>{255, 0, 0, 128}));
            }
        }
    }
}

// A flat input takes its value from one vertex of the triangle. OpenGL's default is the last
// vertex, so a backend left at that default would paint this target blue instead of red.
TEST_P(GpuDrawTest, FlatInputsTakeTheFirstVertexOfEachTriangle) {
    // One triangle over the whole target, from interleaved positions and colours: the first
    // vertex red, the others green and blue. Every backend takes the first vertex's colour.
    const std::vector<float> vertices{-1, -1, 1, 0, 0, 1,  //
                                      3,  -1, 0, 1, 0, 1,  //
                                      -1, 3,  0, 0, 1, 1};
    auto buffer = take(device().create_buffer(
        {"vertices", vertices.size() * 4, gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst}));
    ASSERT_TRUE(device().queue().write_buffer(buffer, 0, bytes_of(vertices)));
    gpu::RenderPipelineDesc desc;
    desc.label = "flat";
    desc.layout = take(device().create_pipeline_layout({"flat", {}}));
    desc.vertex_module = take(device().create_shader_module("flat_colour.vert", embedded::test_flat_colour_vert_code()));
    desc.fragment_module =
        take(device().create_shader_module("flat_colour.frag", embedded::test_flat_colour_frag_code()));
    // Each vertex is six floats, 24 bytes: the position at offset 0 for location 0, then the
    // colour at offset 8 for location 1.
    desc.vertex_buffers = {{24, {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x4, 8, 1}}}};
    desc.colour_format = gpu::TextureFormat::Rgba8Unorm;
    auto pipeline = take(device().create_render_pipeline(desc));
    auto target = take(device().create_texture(
        texture_desc("target", 16, 8, gpu::TextureFormat::Rgba8Unorm, kAttach | kCopySrc)));
    auto encoder = device().create_command_encoder("flat");
    {
        // The clear is transparent black, which differs from all three vertex colours, so an
        // uncovered pixel could not pass for a drawn one.
        auto pass = encoder.begin_render_pass(pass_desc(target.view(), {0, 0, 0, 0}));
        pass.set_pipeline(pipeline);
        pass.set_vertex_buffer(0, buffer);
        pass.draw(3);
    }
    gpu::submit_one(device().queue(), take(encoder.finish()));
    EXPECT_EQ(take(gpu::read_rgba(device(), target)).pixels, repeat({255, 0, 0, 255}, 16 * 8));
}

TEST_P(GpuDrawTest, ADrawWithoutVertexBuffersFollowsOneWithThemWhoseBufferIsGone) {
    // The first submission reads positions from a buffer that is dropped after it; the second
    // draws the whole target from the vertex index alone and must read no stale vertex array.
    auto layout = take(device().create_pipeline_layout({"empty", {}}));
    gpu::RenderPipelineDesc with;
    with.label = "with buffers";
    with.layout = layout;
    with.vertex_module = take(device().create_shader_module("triangle.vert", embedded::test_triangle_vert_code()));
    with.fragment_module = take(device().create_shader_module("triangle.frag", embedded::test_triangle_frag_code()));
    with.vertex_buffers = {{8, {{gpu::VertexFormat::Float32x2, 0, 0}}}};
    with.colour_format = gpu::TextureFormat::Rgba8Unorm;
    // The copy keeps the layout and colour format; the label, both shaders, the vertex buffers and
    // the topology are then replaced.
    gpu::RenderPipelineDesc without = with;
    without.label = "without buffers";
    without.vertex_module = take(device().create_shader_module("strip.vert", embedded::test_strip_vert_code()));
    without.fragment_module =
        take(device().create_shader_module("half_alpha.frag", embedded::test_half_alpha_frag_code()));
    without.vertex_buffers = {};
    without.topology = gpu::Topology::TriangleStrip;
    auto target = take(device().create_texture(
        texture_desc("target", 8, 8, gpu::TextureFormat::Rgba8Unorm, kAttach | kCopySrc)));
    // The order matters: the draw with a buffer has to come first, so that its vertex state is
    // there to be left behind for the second.
    for (const auto* desc : {&with, &without}) {
        auto pipeline = take(device().create_render_pipeline(*desc));
        auto encoder = device().create_command_encoder(desc->label);
        {
            // Both rounds clear the same target, so the final picture shows the second draw alone.
            auto pass = encoder.begin_render_pass(pass_desc(target.view(), {0, 0, 1, 1}));
            pass.set_pipeline(pipeline);
            if (!desc->vertex_buffers.empty()) {
                const std::vector<float> positions{-1, -1, 3, -1, -1, 3};
                // This handle leaves scope at the end of the block, even before the draw is
                // recorded. From there on the test holds no reference of its own to the buffer.
                auto vertices = take(device().create_buffer(
                    {"vertices", positions.size() * 4, gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst}));
                EXPECT_TRUE(device().queue().write_buffer(vertices, 0, bytes_of(positions)));
                pass.set_vertex_buffer(0, vertices);
            }
            // Three vertices form the oversized triangle from the buffer, four the strip made from
            // the vertex index.
            pass.draw(desc->vertex_buffers.empty() ? 4 : 3);
        }
        // Waits until the first submission has finished, so its buffer is no longer in use when
        // the second round starts.
        device().wait_for(gpu::submit_one(device().queue(), take(encoder.finish())));
    }
    // The alpha of 128 belongs to the second pipeline's fragment shader. The first one writes 255,
    // as the triangle test shows, so a leftover first picture would fail here.
    EXPECT_EQ(take(gpu::read_rgba(device(), target)).pixels, repeat({255, 0, 0, 128}, 64));
}
