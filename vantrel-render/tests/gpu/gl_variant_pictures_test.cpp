// The world pass's single-sampler variant (what OpenGL draws with) against the two-sampler
// program on the same Vulkan device, on a small route scene under every setting: the edits
// for one sampler must not change a pixel.

#include "world_pictures.hpp"

namespace gl_variant_pictures {
namespace {

using namespace world_pictures;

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
