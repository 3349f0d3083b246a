// The GPU layer on lavapipe: adapters, error scopes, submissions.

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "gpu_fixture.hpp"
#include "vantrel/embedded/test_strip_vert_code.hpp"
#include "vantrel/embedded/test_triangle_frag_code.hpp"
#include "vantrel/embedded/test_triangle_vert_code.hpp"
#include "vantrel/gpu/readback.hpp"

namespace gpu = vantrel::gpu;
namespace embedded = vantrel::embedded;

// Each case below runs once for every entry of VANTREL_GPU_TEST_BACKENDS, on a device that SetUp
// opens afresh. A case can fail without an EXPECT of its own: TearDown turns validation messages
// and collected OpenGL errors into failures, so a call that should be refused must be refused
// before it reaches the driver.
class GpuLayerTest : public GpuBackendTest {};
INSTANTIATE_TEST_SUITE_P(Backends, GpuLayerTest, VANTREL_GPU_TEST_BACKENDS, backend_case_name);

TEST_P(GpuLayerTest, AdapterNamesItsBackendAndOffersFormatCounts) {
    EXPECT_EQ(gpu::to_string(instance_->backends()), on_gl() ? "Backends(GL)" : "Backends(VULKAN)");
    EXPECT_EQ(gpu::backend_name(device().adapter_info().backend), on_gl() ? "Gl" : "Vulkan");
    // lavapipe (llvmpipe on OpenGL) is the only device here, so the CPU device is taken.
    EXPECT_EQ(device().adapter_info().type, gpu::AdapterType::Cpu);
    // OpenGL has it with the format query of 4.2, which the cut-down 3.3 run takes away.
    if (!on_gl()) {
        EXPECT_TRUE(device().features().adapter_specific_formats);
    }
    // The mask carries each sample count as the bit of the same value, so bit 1 says the format
    // can be used with one sample per pixel.
    for (auto f : {gpu::TextureFormat::Rgba8UnormSrgb, gpu::TextureFormat::Bgra8UnormSrgb,
                   gpu::TextureFormat::Depth32Float})
        EXPECT_TRUE(device().format_sample_counts(f) & 1u) << static_cast<int>(f);

    ASSERT_TRUE(device().features().anisotropic_filtering);
    struct Case { std::uint16_t asked, made; };
    // The requested clamp is brought into 1 to 16: 0 is raised to 1, 40 is lowered to 16, and
    // values between are kept.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{4, 4}, Case{16, 16}, Case{40, 16}}) {
        gpu::SamplerDesc desc;
        desc.anisotropy_clamp = c.asked;
        auto s = device().create_sampler(desc);
        ASSERT_TRUE(s) << s.error().short_form();
        EXPECT_EQ(s->anisotropy_clamp(), c.made) << c.asked;
    }
}

TEST_P(GpuLayerTest, ErrorScopeReportsTexturesVulkanCannotMakeAndTheDeviceGoesOn) {
    // On OpenGL the fixture holds an Internal scope open. Left open, it would still be on the
    // stack at the last pop of this test, which expects an empty one. On Vulkan the call does
    // nothing.
    close_gl_scope();  // the scopes below are the only ones open
    // The first count the format does not offer: 8 on lavapipe, higher on real GPUs.
    const std::uint32_t offered = device().format_sample_counts(gpu::TextureFormat::Rgba8UnormSrgb);
    // Doubling walks the bits of the mask: an offer of 1, 2 and 4 (mask 7) passes 2 and 4 and
    // stops at 8. If everything up to 64 is offered the loop ends at 128, which the assertion
    // below catches.
    std::uint32_t missing = 2;
    while (missing <= 64 && (offered & missing)) missing <<= 1;
    ASSERT_LE(missing, 64u) << "every sample count is offered";
    const std::uint32_t attach = gpu::texture_usage::render_attachment;

    using F = gpu::TextureFormat;
    // The message is compared as a prefix and the result by the name of its VkResult. A count the
    // format does not offer gives a different result from a description that is wrong in itself,
    // such as 4 mip levels for 4 × 4, whose chain 4, 2, 1 ends at three.
    struct Case { gpu::TextureDesc desc; std::string message, result; };
    const Case cases[] = {
        {texture_desc("msaa probe", 4, 4, F::Rgba8UnormSrgb, attach, missing),
         fmt::format("creating texture \"msaa probe\": sample count {} is not offered by Rgba8UnormSrgb", missing),
         "VK_ERROR_FORMAT_NOT_SUPPORTED"},
        {texture_desc("three", 4, 4, F::Rgba8UnormSrgb, attach, 3),
         "creating texture \"three\": 3 is not a sample count", "VK_ERROR_VALIDATION_FAILED_EXT"},
        {texture_desc("levels", 4, 4, F::Rgba8UnormSrgb, attach, 4, 2),
         "creating texture \"levels\": a multisample texture has one mip level", "VK_ERROR_VALIDATION_FAILED_EXT"},
        {texture_desc("deep", 4, 4, F::Rgba8UnormSrgb, attach, 1, 4),
         "creating texture \"deep\": 4 mip levels for 4 × 4 (at most 3)", "VK_ERROR_VALIDATION_FAILED_EXT"},
    };
    for (const auto& c : cases) {
        // One failure is seen twice: the scope collects it and create_texture returns it. The
        // scope is popped before any assertion, so a case that fails leaves none open behind it.
        device().push_error_scope(gpu::ErrorFilter::Validation);
        auto texture = device().create_texture(c.desc);
        auto errors = device().pop_error_scope();
        ASSERT_TRUE(errors);
        ASSERT_EQ(errors->size(), 1u) << c.desc.label;
        EXPECT_TRUE((*errors)[0].message().starts_with(c.message)) << (*errors)[0].message();
        ASSERT_FALSE(texture);
        // The typed failure sits inside the returned error and is looked up by type. Its kind is
        // the filter that decides which scope receives the error.
        const auto* failure = texture.error().find<gpu::GpuFailure>();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, gpu::ErrorFilter::Validation);
        EXPECT_EQ(gpu::vk_result_name(failure->vk_result), c.result);
        EXPECT_EQ(failure->what, "texture \"" + c.desc.label + "\"");
    }

    // A pipeline drawing with that count is refused the same way.
    gpu::RenderPipelineDesc pipeline;
    pipeline.label = "msaa probe";
    pipeline.layout = *device().create_pipeline_layout({"empty", {}});
    pipeline.vertex_module = *device().create_shader_module("strip.vert", embedded::test_strip_vert_code());
    pipeline.fragment_module = *device().create_shader_module("triangle.frag", embedded::test_triangle_frag_code());
    pipeline.samples = missing;
    // The layout and both shader modules are made before the scope opens, so the single error
    // expected below can come from the pipeline alone.
    device().push_error_scope(gpu::ErrorFilter::Validation);
    EXPECT_FALSE(device().create_render_pipeline(pipeline));
    auto pipeline_errors = device().pop_error_scope();
    ASSERT_TRUE(pipeline_errors && pipeline_errors->size() == 1);
    EXPECT_EQ((*pipeline_errors)[0].message(),
              fmt::format("creating render pipeline \"msaa probe\": sample count {} is not offered by its targets",
                          missing));

    // An error goes to the innermost scope of its kind; a scope of another kind sees nothing.
    device().push_error_scope(gpu::ErrorFilter::Validation);
    device().push_error_scope(gpu::ErrorFilter::Internal);
    EXPECT_FALSE(device().create_texture(cases[0].desc));
    // Scopes close innermost first. The texture's validation error passed the Internal scope by,
    // so the first pop is empty, the second holds the error, and the third finds no scope left.
    EXPECT_EQ(device().pop_error_scope()->size(), 0u);
    EXPECT_EQ(device().pop_error_scope()->size(), 1u);
    EXPECT_EQ(device().pop_error_scope().error().message(), "no error scope is open");

    // Still usable: a target is cleared and read back.
    auto target = device().create_texture(
        texture_desc("after", 2, 2, F::Rgba8Unorm, attach | gpu::texture_usage::copy_src));
    ASSERT_TRUE(target) << target.error().short_form();
    auto encoder = device().create_command_encoder("after");
    // The pass records no draw; its clear alone fills the target.
    encoder.begin_render_pass(pass_desc(target->view(), {1, 0, 0, 1})).end();
    auto commands = encoder.finish();
    ASSERT_TRUE(commands) << commands.error().short_form();
    gpu::submit_one(device().queue(), std::move(*commands));
    auto image = gpu::read_rgba(device(), *target);
    ASSERT_TRUE(image) << image.error().short_form();
    // Four pixels of the 2 × 2 target, each the clear colour 1, 0, 0, 1 as bytes.
    std::vector<std::uint8_t> red;
    for (int i = 0; i < 4; ++i) red.insert(red.end(), {255, 0, 0, 255});
    EXPECT_EQ(image->pixels, red);
}

TEST_P(GpuLayerTest, SubmitOneIndicesIncreaseAcrossThreads) {
    const gpu::Queue queue = device().queue();
    auto submit_many = [&](std::vector<std::uint64_t>& out) {
        for (int i = 0; i < 20; ++i) {
            auto commands = device().create_command_encoder("empty").finish();
            // A finish that fails adds nothing, so it shows as a list shorter than 20 after the
            // join.
            if (commands) out.push_back(gpu::submit_one(queue, std::move(*commands)));
        }
    };
    // Each thread fills a list of its own, so the lists need no lock; what the threads share is
    // the queue and the device. Both lists are read after the join.
    std::vector<std::uint64_t> a, b;
    std::thread worker([&] { submit_many(a); });
    submit_many(b);
    worker.join();
    ASSERT_EQ(a.size(), 20u);
    ASSERT_EQ(b.size(), 20u);
    // Sorted and without equal neighbours means strictly increasing within the thread. That says
    // nothing about the other thread, hence the set below: 40 distinct values show that no index
    // was handed out twice.
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()) && std::adjacent_find(a.begin(), a.end()) == a.end());
    EXPECT_TRUE(std::is_sorted(b.begin(), b.end()) && std::adjacent_find(b.begin(), b.end()) == b.end());
    std::set<std::uint64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    EXPECT_EQ(all.size(), 40u);
    // A command buffer goes to the queue once.
    auto commands = device().create_command_encoder("twice").finish();
    ASSERT_TRUE(commands);
    const std::uint64_t first = queue.submit(std::span(&*commands, 1));
    EXPECT_GT(first, *all.rbegin());
    // The second submission of the same buffer returns the index of the first instead of taking a
    // new one.
    EXPECT_EQ(queue.submit(std::span(&*commands, 1)), first);
    device().wait_for(first);
}

TEST_P(GpuLayerTest, TextureViewsTakeOnlyTheFormatsTheTextureLists) {
    using F = gpu::TextureFormat;
    auto desc = texture_desc("canvas", 8, 8, F::Rgba8Unorm,
                             gpu::texture_usage::texture_binding | gpu::texture_usage::copy_dst, 1, 2);
    desc.view_formats = {F::Rgba8UnormSrgb};
    auto canvas = device().create_texture(desc);
    ASSERT_TRUE(canvas) << canvas.error().short_form();
    struct Case { F format; std::uint32_t base_mip; bool made; };
    // The texture's own format is accepted though view_formats does not name it, and the sRGB one
    // because it does. Two mip levels mean levels 0 and 1, so a view starting at level 2 is
    // refused even with a listed format.
    for (const Case c : {Case{F::Rgba8UnormSrgb, 0, true}, Case{F::Rgba8Unorm, 1, true},
                         Case{F::Bgra8Unorm, 0, false}, Case{F::Rgba8UnormSrgb, 2, false}}) {
        gpu::TextureViewDesc view;
        view.format = c.format;
        view.base_mip = c.base_mip;
        EXPECT_EQ(device().create_view(*canvas, view).has_value(), c.made)
            << static_cast<int>(c.format) << " level " << c.base_mip;
    }
}

TEST_P(GpuLayerTest, EncoderKeepsTheFirstMisuseForFinishAndCallsNoInvalidVulkan) {
    using F = gpu::TextureFormat;
    const std::uint32_t attach = gpu::texture_usage::render_attachment;
    auto source =
        *device().create_texture(texture_desc("source", 8, 4, F::Rgba8Unorm, attach | gpu::texture_usage::copy_src));
    auto msaa =
        *device().create_texture(texture_desc("msaa", 8, 4, F::Rgba8Unorm, attach | gpu::texture_usage::copy_src, 4));
    // A full copy of the 8 × 4 texture takes 4 rows of 32 bytes, 128 in all: twice what this
    // buffer holds, and well within the big one.
    auto small = *device().create_buffer({"small", 64, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst});
    auto big = *device().create_buffer({"big", 4096, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst});
    gpu::RenderPipelineDesc one_sample;
    one_sample.label = "one sample";
    one_sample.layout = *device().create_pipeline_layout({"empty", {}});
    one_sample.vertex_module = *device().create_shader_module("triangle.vert", embedded::test_triangle_vert_code());
    one_sample.fragment_module = *device().create_shader_module("triangle.frag", embedded::test_triangle_frag_code());
    // The stride of 8 bytes is one Float32x2, two floats of 4 bytes.
    one_sample.vertex_buffers = {{8, {{gpu::VertexFormat::Float32x2, 0, 0}}}};
    one_sample.colour_format = F::Rgba8Unorm;
    auto pipeline = *device().create_render_pipeline(one_sample);

    struct Case { const char* name; std::function<void(gpu::CommandEncoder&)> record; std::string message; };
    // Each case breaks one rule. A row of 8 texels is 32 bytes, and 34 is no whole number of
    // 4-byte texels; a region 8 wide starting at x = 4 would end at 12 in a texture 8 wide.
    const Case cases[] = {
        {"row pitch", [&](auto& e) { e.copy_texture_to_buffer(source, 0, 0, 0, 8, 4, big, 0, 34); },
         "recording copy in \"misuse\": 34 bytes per row for 8 texels of 4 bytes"},
        {"region", [&](auto& e) { e.copy_texture_to_buffer(source, 0, 4, 0, 8, 4, big, 0, 32); },
         "recording copy in \"misuse\": region 4, 0, 8 × 4 outside 8 × 4"},
        {"buffer", [&](auto& e) { e.copy_texture_to_buffer(source, 0, 0, 0, 8, 4, small, 0, 32); },
         "recording copy in \"misuse\": 128 bytes at offset 0 run past buffer \"small\" of 64"},
        {"multisample copy", [&](auto& e) { e.copy_texture_to_buffer(msaa, 0, 0, 0, 8, 4, big, 0, 32); },
         "recording copy in \"misuse\": a multisample texture is not copied"},
        {"pipeline", [&](auto& e) {
             gpu::RenderPassDesc pass = pass_desc(msaa.view(), {0, 0, 0, 1});
             // Target and resolve texture agree in size and format with each other and in format
             // with the pipeline, so the sample count is what does not fit.
             pass.colour.resolve = source.view();
             auto p = e.begin_render_pass(pass);
             p.set_pipeline(pipeline);
             p.draw(4);
         },
         "recording render pass of \"misuse\": pipeline \"one sample\" does not fit the pass's attachments"},
        {"open pass", [&](auto& e) {
             // The pass object stays in scope during the copy, so the pass has not ended when the
             // copy is recorded.
             auto p = e.begin_render_pass(pass_desc(source.view(), {0, 0, 0, 1}));
             e.copy_texture_to_buffer(source, 0, 0, 0, 8, 4, big, 0, 32);
         },
         "recording copy in \"misuse\": a render pass is open"},
    };
    for (const auto& c : cases) {
        auto encoder = device().create_command_encoder("misuse");
        c.record(encoder);
        // A later, valid copy does not hide the first misuse.
        encoder.copy_texture_to_buffer(source, 0, 0, 0, 8, 4, big, 0, 32);
        // Recording calls return no error; finish is where the misuse comes out, and no command
        // buffer with it. The message must match in full, so an error from a later call would not
        // pass.
        auto commands = encoder.finish();
        ASSERT_FALSE(commands) << c.name;
        EXPECT_EQ(commands.error().message(), c.message) << c.name;
    }
}
