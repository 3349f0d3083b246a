// The GPU layer's compute side on lavapipe: storage buffers and storage textures, views with a
// usage of their own, compute passes and what they refuse.

#include <functional>

#include "gpu_fixture.hpp"
#include "vantrel/embedded/test_copy_words_comp_code.hpp"
#include "vantrel/gpu/readback.hpp"

namespace gpu = vantrel::gpu;
namespace embedded = vantrel::embedded;

namespace {

// Runs one compute shader end to end on a small texture, then checks the error texts for views,
// bind groups and compute passes that break the rules. A shared fixture builds texture, views,
// layout, pipeline and word buffer once per test, and the tests combine these with deliberately
// unsuitable objects. Creation errors come back from the failing call, while recording errors stay
// in the encoder until `finish()` returns them. A second fixture, left out on Windows, asks for
// OpenGL and expects zero compute limits and a validation error for each compute or storage
// object. A view description with an empty usage takes over the texture's usage.
gpu::TextureViewDesc view_desc(gpu::TextureFormat format, std::optional<std::uint32_t> usage) {
    gpu::TextureViewDesc d;
    d.format = format;
    d.usage = usage;
    return d;
}

// Holds the objects that the compute tests share. GoogleTest makes a new instance for each test,
// so what one test writes to `words_` or `texture_` does not reach the next.
class ComputeTest : public GpuTest {
protected:
    // An RGBA8 unorm texture that may be viewed as sRGB, and a storage view of it.
    void SetUp() override {
        GpuTest::SetUp();
        // A fatal assertion in the base `SetUp` returns from that function alone, so without this
        // check the code below would go on to use a device that may not exist.
        if (HasFatalFailure()) return;
        using namespace gpu::texture_usage;
        gpu::TextureDesc d = texture_desc("canvas", 4, 4, gpu::TextureFormat::Rgba8Unorm,
                                          storage_binding | texture_binding | copy_src);
        // Lists the second format up front: the view tests make sRGB views of this unorm texture.
        d.view_formats = {gpu::TextureFormat::Rgba8UnormSrgb};
        texture_ = *device().create_texture(d);
        // The usage is spelled out as storage alone, which is narrower than the texture's three
        // uses.
        storage_ = *device().create_view(texture_, view_desc(gpu::TextureFormat::Rgba8Unorm, storage_binding));
        using gpu::BindingKind;
        const std::uint32_t cs = gpu::shader_stage::compute;
        // Binding 0 is the source buffer and binding 1 the target texture. Each bind group in
        // these tests must supply its entries with the same numbers and kinds.
        layout_ = *device().create_bind_group_layout(
            {"copy words", {{0, BindingKind::StorageBuffer, cs}, {1, BindingKind::StorageTexture, cs}}});
        auto module = device().create_shader_module("copy words", embedded::test_copy_words_comp_code());
        ASSERT_TRUE(module) << module.error().short_form();
        auto pipeline = device().create_compute_pipeline(
            {"copy words", *device().create_pipeline_layout({"copy words", {layout_}}), *module, "main"});
        ASSERT_TRUE(pipeline) << pipeline.error().short_form();
        pipeline_ = *pipeline;
        // Room for 17 words, 68 bytes: one leading word and one for each of the 4 × 4 pixels. The
        // range refusal further down quotes this size, so a change here changes that message too.
        words_ = *device().create_buffer({"words", 4 * 17, gpu::buffer_usage::storage | gpu::buffer_usage::copy_dst});
    }

    gpu::Texture texture_;
    gpu::TextureView storage_;
    gpu::BindGroupLayout layout_;
    gpu::ComputePipeline pipeline_;
    gpu::Buffer words_;
};

TEST_F(ComputeTest, AComputePassWritesStorageBufferWordsIntoAStorageTexture) {
    // Braces make this a vector with the single element 4, not four zeros. With the 16 words
    // pushed next it fills the 17-word buffer exactly.
    std::vector<std::uint32_t> words{4};
    // Gives each pixel different bytes in its four channels, so swapped channels or shifted pixels
    // show up. For i = 1 the word is 0x01020384, read back as 0x84, 0x03, 0x02, 0x01; the largest,
    // for i = 15, is 0x0F1E2DBC and does not overflow.
    for (std::uint32_t i = 0; i < 16; ++i) words.push_back(i * 0x01020304u + 0x80);
    ASSERT_TRUE(device().queue().write_buffer(
        words_, 0, {reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 4}));
    auto group = device().create_bind_group(
        {"copy words", layout_, {gpu::BindGroupEntry::storage(0, words_), gpu::BindGroupEntry::storage_texture(1, storage_)}});
    ASSERT_TRUE(group) << group.error().short_form();
    auto encoder = device().create_command_encoder("copy words");
    {
        // The inner scope ends the pass before `finish()` is called; an encoder with an open pass
        // refuses other work, as the misuse test shows.
        gpu::ComputePass pass = encoder.begin_compute_pass("copy words");
        pass.set_pipeline(pipeline_);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups(1, 1, 1);
    }
    auto commands = encoder.finish();
    ASSERT_TRUE(commands) << commands.error().short_form();
    gpu::submit_one(device().queue(), std::move(*commands));
    auto image = gpu::read_rgba(device(), texture_);
    ASSERT_TRUE(image) << image.error().short_form();
    std::vector<std::uint8_t> want;
    // Starts at 1 because the leading word is no pixel. The lowest byte of a word becomes red and
    // the highest alpha.
    for (std::size_t i = 1; i < words.size(); ++i)
        for (int k = 0; k < 4; ++k) want.push_back(static_cast<std::uint8_t>(words[i] >> (8 * k)));
    EXPECT_EQ(image->pixels, want);
}

TEST_F(ComputeTest, ViewsServeOnlyTheirOwnUsage) {
    using namespace gpu::texture_usage;
    using F = gpu::TextureFormat;
    // One view request and its outcome; the refusal text doubles as the switch between expected
    // success and expected failure.
    struct Case {
        F format;
        std::optional<std::uint32_t> usage;  // the texture's when empty
        std::string refusal;                 // empty: made
    };
    const Case cases[] = {
        {F::Rgba8UnormSrgb, texture_binding, ""},
        {F::Rgba8Unorm, storage_binding, ""},
        {F::Rgba8Unorm, std::nullopt, ""},  // storage included
        {F::Rgba8UnormSrgb, std::nullopt,
         "creating view of texture \"canvas\": Rgba8UnormSrgb cannot be a storage view; give the view a usage "
         "without it"},
        {F::Rgba8Unorm, render_attachment,
         "creating view of texture \"canvas\": usage 0x10 is not a part of the texture's 0xd"},
        {F::Rgba8Unorm, 0u, "creating view of texture \"canvas\": usage 0x0 is not a part"},
    };
    // The texture's usage 0xd combines storage, sampling and copy source. An sRGB view with no
    // usage of its own inherits storage and is refused, while the same format limited to sampling
    // is made. Render attachment (0x10) lies outside 0xd, and an explicit 0 is refused rather than
    // treated as empty.
    for (const auto& c : cases) {
        auto view = device().create_view(texture_, view_desc(c.format, c.usage));
        if (c.refusal.empty()) {
            EXPECT_TRUE(view) << view.error().short_form();
            continue;
        }
        ASSERT_FALSE(view) << c.refusal;
        // Compares the beginning alone, since the expected text for usage 0x0 stops before the end
        // of the message.
        EXPECT_TRUE(view.error().message().starts_with(c.refusal)) << view.error().message();
    }
    // Bindings take only views and buffers of the use they name.
    const auto srgb = *device().create_view(texture_, view_desc(F::Rgba8UnormSrgb, texture_binding));
    const auto uniform_only = *device().create_buffer({"uniform", 64, gpu::buffer_usage::uniform});
    // Each row pairs one unsuitable entry with one that fits the layout, so the error can be
    // traced to a single cause.
    struct Bind {
        gpu::BindGroupEntry buffer, texture;
        std::string refusal;
    };
    // The last row asks for 68 bytes from offset 4, which ends at 72 and passes the 68-byte end of
    // the buffer, although the size alone would fit.
    const Bind binds[] = {
        {gpu::BindGroupEntry::storage(0, words_), gpu::BindGroupEntry::storage_texture(1, srgb),
         "creating bind group \"b\": the view of texture \"canvas\" has no storage use"},
        {gpu::BindGroupEntry::storage(0, uniform_only), gpu::BindGroupEntry::storage_texture(1, storage_),
         "creating bind group \"b\": buffer \"uniform\" was not made with storage use"},
        {gpu::BindGroupEntry::storage(0, words_, 4, 68), gpu::BindGroupEntry::storage_texture(1, storage_),
         "creating bind group \"b\": range 4 + 68 of buffer \"words\" (68 bytes)"},
    };
    for (const auto& b : binds) {
        auto group = device().create_bind_group({"b", layout_, {b.buffer, b.texture}});
        ASSERT_FALSE(group) << b.refusal;
        // Here the whole message must match, unlike the prefix check for views.
        EXPECT_EQ(group.error().message(), b.refusal);
    }
}

TEST_F(ComputeTest, ComputePassMisuseFailsTheEncoder) {
    // A complete, valid group, so the case that binds it fails on its workgroup count and not on a
    // missing binding.
    auto group = *device().create_bind_group(
        {"copy words", layout_, {gpu::BindGroupEntry::storage(0, words_), gpu::BindGroupEntry::storage_texture(1, storage_)}});
    // 64 bytes hold four rows of 16, the exact size of the 4 × 4 copy. That copy is thus refused
    // for the open pass and not for its range.
    const auto readback = *device().create_buffer({"r", 64, gpu::buffer_usage::map_read | gpu::buffer_usage::copy_dst});
    struct Case {
        std::function<void(gpu::CommandEncoder&)> record;
        std::string message;
    };
    // The callbacks capture locals and the fixture by reference, which works because they run
    // before this test returns. Workgroup counts left out are 1, so `dispatch_workgroups(1, 0)` is
    // reported as 1 × 0 × 1.
    const Case cases[] = {
        {[&](gpu::CommandEncoder& e) {
             auto pass = e.begin_compute_pass("p");
             pass.set_pipeline(pipeline_);
             pass.dispatch_workgroups(1);
         },
         "recording compute pass of \"e\": bind group 0 is not bound"},
        {[&](gpu::CommandEncoder& e) {
             auto pass = e.begin_compute_pass("p");
             pass.set_pipeline(pipeline_);
             pass.set_bind_group(0, group);
             pass.dispatch_workgroups(1, 0);
         },
         "recording compute pass of \"e\": 1 × 0 × 1 workgroups"},
        {[&](gpu::CommandEncoder& e) { e.begin_compute_pass("p").dispatch_workgroups(1); },
         "recording compute pass of \"e\": dispatch without a pipeline"},
        {[&](gpu::CommandEncoder& e) {
             // The named variable keeps the pass open while the copy is recorded; an unnamed pass
             // would end with its own statement.
             auto pass = e.begin_compute_pass("p");
             e.copy_texture_to_buffer(texture_, 0, 0, 0, 4, 4, readback, 0, 16);
         },
         "recording copy in \"e\": a compute pass is open"},
        {[&](gpu::CommandEncoder& e) {
             auto pass = e.begin_compute_pass("p");
             e.begin_compute_pass("q");
         },
         "recording compute pass \"q\" of \"e\": a pass is already open"},
    };
    for (const auto& c : cases) {
        // A new encoder for each case, because an error stays with the encoder it was recorded in.
        auto encoder = device().create_command_encoder("e");
        c.record(encoder);
        // The callback's passes are gone by now, so the error comes from what was recorded and not
        // from a pass still open at this point.
        auto commands = encoder.finish();
        ASSERT_FALSE(commands) << c.message;
        EXPECT_TRUE(commands.error().message().starts_with(c.message)) << commands.error().message();
    }
}

}  // namespace

#ifndef _WIN32

#include "vantrel/embedded/test_strip_vert_code.hpp"

// OpenGL 3.3 has no compute: its device reports no compute or storage limits, so callers that
// plan by them (the GPU compositor) stay off it, and refuses every compute and storage object.
class GlComputeTest : public GpuTest {
protected:
    // Selects the backend for this fixture, so the tests below get an OpenGL device through the
    // same `device()` call.
    gpu::Backend backend() const override { return gpu::Backend::Gl; }
};

namespace {

// Turns any creation result into one string, so a single comparison covers outcome, error kind and
// message. Success gives "made", which also avoids reading an error that is not there.
std::string refusal(const auto& result) {
    if (result) return "made";
    // The lookup may yield null when the error carries no GPU failure; such an error is labelled
    // "other" and fails the comparison.
    const auto* failure = result.error().template find<gpu::GpuFailure>();
    return fmt::format("{} {}", failure && failure->kind == gpu::ErrorFilter::Validation ? "validation" : "other",
                       result.error().message());
}

}  // namespace

TEST_F(GlComputeTest, OpenGlOffersNoComputeAndRefusesItsObjects) {
    const gpu::DeviceLimits limits = device().limits();
    EXPECT_EQ(limits.max_storage_textures_per_stage, 0u);
    EXPECT_EQ(limits.max_storage_buffers_per_stage, 0u);
    EXPECT_EQ(limits.max_compute_invocations, 0u);
    // The value-initialised array is three zeros, one for each dispatch dimension.
    EXPECT_EQ(limits.max_compute_workgroup_count, (std::array<std::uint32_t, 3>{}));
    EXPECT_EQ(limits.max_storage_buffer_binding_size, 0u);
    // Uniform buffers still work on this backend; 16384 bytes is the least that OpenGL 3.3
    // guarantees for a uniform block.
    EXPECT_GE(limits.max_uniform_buffer_binding_size, 16384u);

    using gpu::BindingKind;
    const std::uint32_t cs = gpu::shader_stage::compute;
    // The compute shader cannot become a module here, so the pipeline check below passes this
    // valid vertex module instead. Its refusal then concerns compute pipelines as such and not a
    // failed module.
    auto vertex = device().create_shader_module("strip.vert", embedded::test_strip_vert_code());
    ASSERT_TRUE(vertex) << vertex.error().short_form();
    EXPECT_EQ(refusal(device().create_shader_module("copy words", embedded::test_copy_words_comp_code())),
              "validation creating shader module \"copy words\": the shader has no OpenGL text (compute work is not "
              "offered on OpenGL)");
    EXPECT_EQ(refusal(device().create_bind_group_layout({"words", {{0, BindingKind::StorageBuffer, cs}}})),
              "validation creating bind group layout \"words\": binding 0: storage resources are not offered on "
              "OpenGL");
    EXPECT_EQ(refusal(device().create_texture(texture_desc("canvas", 4, 4, gpu::TextureFormat::Rgba8Unorm,
                                                           gpu::texture_usage::storage_binding))),
              "validation creating texture \"canvas\": storage textures are not offered on OpenGL");
    EXPECT_EQ(refusal(device().create_compute_pipeline(
                  {"copy words", *device().create_pipeline_layout({"none", {}}), *vertex, "main"})),
              "validation creating compute pipeline \"copy words\": compute pipelines are not offered on OpenGL");
    // No pipeline cache either: nothing is stored.
    const auto stored = device().store_pipeline_cache();
    // Two conditions: the call itself succeeds, and the value it returns tests false. Having no
    // cache is therefore not an error.
    EXPECT_TRUE(stored && !*stored);
}

#endif
