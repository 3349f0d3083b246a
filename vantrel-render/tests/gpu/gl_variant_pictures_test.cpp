// The world pass's single-sampler variant (what OpenGL draws with) against the two-sampler
// program on the same Vulkan device, on a small route scene under every setting: the edits
// for one sampler must not change a pixel.

#include "world_pictures.hpp"

namespace gl_variant_pictures {
namespace {

// By name: a using-directive would put these beside the helpers other test files of this
// program define, in the unit the build compiles them into.
using world_pictures::colour_count;
using world_pictures::compare;
using world_pictures::describe;
using world_pictures::Difference;
using world_pictures::kFormat;
using world_pictures::kWidth;
using world_pictures::ok;
using world_pictures::render;
using world_pictures::route_scene;
using world_pictures::Scene;
using world_pictures::Setting;
using world_pictures::settings;
using world_pictures::take;
namespace gpu = vantrel::gpu;

class GlVariantPicturesTest : public GpuTest {};

TEST_F(GlVariantPicturesTest, SingleSamplerVariantDrawsTheSameBytesUnderEverySetting) {
    const Scene scene = route_scene();
    for (const Setting& s : settings()) {
        SCOPED_TRACE(s.name);
        const auto two = render(device(), scene, s);
        const auto one = render(device(), scene, s, {.force_gl = true});
        const Difference d = compare(two, one);
        EXPECT_EQ(d.pixels, 0u) << describe(d);
        EXPECT_GT(colour_count(one), 20u);
    }
}

}  // namespace
}  // namespace gl_variant_pictures
