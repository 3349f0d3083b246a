// The world renderer's processor side: the frame uniform's byte image, the view and projection,
// the multisample choice, the frame group's sampler key, buffer growth and the split view; and
// the processor copies of the shader's fog, fade and depth steps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "vantrel/world/frame_uniform.hpp"
#include "vantrel/world/shading.hpp"

namespace vantrel::world {
namespace {

float float_at(const std::array<std::uint8_t, 224>& bytes, std::size_t offset) {
    float v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// The row-major rows of a column-major matrix.
std::array<float, 4> row(const Mat4& m, std::size_t r) { return {m[r], m[4 + r], m[8 + r], m[12 + r]}; }

TEST(FrameUniform, ByteImageHoldsEveryFieldAtItsOffset) {
    FrameSettings s;
    s.fog_start = 3.0f;
    s.fog_end = 12.5f;
    s.fog_colour = {1.0f, 0.5f, 0.0f};
    s.distance_fade = std::pair{20.0f, 30.0f};
    s.ground_variation = true;
    s.fine_depth = true;
    const Lens lens{1.0f, 40.0f, 300};
    const WorldCamera camera{{10.0f, 2.0f, 5.0f}, {10.0f, 2.0f, 9.0f}};
    const FrameUniform u = frame_uniform(s, camera, lens, 2.0f, {8.0f, 0.0f, 0.0f}, 4, 4);
    const auto bytes = uniform_bytes(u);

    // Field offsets of the shader's block.
    EXPECT_EQ(float_at(bytes, 64 + 12 * 4), 2.0f);   // view: −s·e with s = (−1, 0, 0), e = (2, 2, 5)
    EXPECT_EQ(float_at(bytes, 64 + 13 * 4), -2.0f);  // −u·e
    EXPECT_EQ(float_at(bytes, 64 + 14 * 4), -5.0f);  // −f·e
    EXPECT_FLOAT_EQ(float_at(bytes, 128), 1.0f);
    EXPECT_FLOAT_EQ(float_at(bytes, 132), static_cast<float>(std::pow(0.5, 2.2)));
    EXPECT_EQ(float_at(bytes, 136), 0.0f);
    EXPECT_EQ(float_at(bytes, 140), 1.0f);
    const float fog[4] = {3.0f, 12.5f, 1.0f, 0.0f};
    const float shade[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    const float fade[4] = {20.0f, 30.0f, 1.0f, 0.0f};
    const double t = std::trunc(std::tan(300 * std::numbers::pi / 1800 / 2) * 4096) / 4096;
    const float c = 0.05f / (40.0f - 0.05f);
    const float depth[4] = {1.0f, 40.0f * c, c, 1024.0f};
    const float origin[4] = {8.0f, 0.0f, 0.0f, 0.25f};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(float_at(bytes, 144 + 4 * i), fog[i]) << i;
        EXPECT_EQ(float_at(bytes, 160 + 4 * i), shade[i]) << i;
        EXPECT_EQ(float_at(bytes, 176 + 4 * i), fade[i]) << i;
        EXPECT_EQ(float_at(bytes, 192 + 4 * i), depth[i]) << i;
        EXPECT_EQ(float_at(bytes, 208 + 4 * i), origin[i]) << i;
    }
    // view_proj at 0: projection × view. An eye-space point (0, 0, z) in front maps to
    // clip (0, 0, −c z + k, z); x and y scale by x_stretch / (aspect t) and 1 / t.
    const Mat4 vp = [&] {
        Mat4 m{};
        std::memcpy(m.data(), bytes.data(), 64);
        return m;
    }();
    EXPECT_FLOAT_EQ(vp[0], -static_cast<float>(1.0 / (2.0 * t)));
    EXPECT_FLOAT_EQ(vp[5], static_cast<float>(1.0 / t));
    EXPECT_FLOAT_EQ(vp[10], -c);
    EXPECT_FLOAT_EQ(vp[11], 1.0f);
    EXPECT_FLOAT_EQ(vp[14], 5.0f * c + 40.0f * c);  // −c × (−5) + k
    EXPECT_FLOAT_EQ(vp[15], -5.0f);
}

TEST(FrameUniform, DefaultsAndSwitchesAsTheShaderReadsThem) {
    struct Case {
        bool filtering;
        std::uint16_t anisotropic;
        std::uint32_t samples;
        float mode;
        float coverage;
    };
    const Case cases[] = {
        {false, 1, 1, 0.0f, 0.0f}, {true, 1, 1, 1.0f, 0.0f}, {true, 8, 4, 1.0f, 1.0f},
        {false, 2, 1, 2.0f, 0.0f}, {false, 0, 2, 0.0f, 1.0f}, {false, 16, 16, 2.0f, 1.0f},
    };
    for (const auto& c : cases) {
        FrameSettings s;
        s.texture_filtering = c.filtering;
        s.anisotropic = c.anisotropic;
        const FrameUniform u = frame_uniform(s, {{0, 0, 0}, {0, 0, 1}}, Lens{}, 1.0f, {}, 0, c.samples);
        EXPECT_EQ(u.shade[0], c.mode) << c.filtering << " " << c.anisotropic;
        EXPECT_EQ(u.shade[1], c.coverage) << c.samples;
        // Without instances the order scale is 1; without a fade and fine depth both are off.
        EXPECT_EQ(u.origin[3], 1.0f);
        EXPECT_EQ(u.fade, (Vec4{0, 0, 0, 0}));
        EXPECT_EQ(u.depth[0], 0.0f);
        EXPECT_EQ(u.depth[3], 1024.0f);
        EXPECT_FLOAT_EQ(u.fog_colour[0], static_cast<float>(std::pow(191.0 / 255.0, 2.2)));
        EXPECT_EQ(u.fog, (Vec4{1.0f, 10.0f, 1.0f, 0.0f}));
    }
}

TEST(FrameUniform, ProjectionStoresOneAtTheNearPlaneAndZeroAtTheFar) {
    for (const float far : {32.0f, 80.0f}) {
        const Projection p = projection(Lens{1.0790828f, far, 300}, 4.0f / 3.0f);
        EXPECT_NEAR(p.k / kNearPlane - p.c, 1.0f, 1e-5f);
        EXPECT_NEAR(p.k / far - p.c, 0.0f, 1e-6f);
    }
}

TEST(FrameUniform, ViewHasNoNanLookingStraightUpOrDownOrAtTheEye) {
    struct Case {
        const char* name;
        WorldCamera camera;
        std::array<float, 3> s, u, f;
    };
    const Case cases[] = {
        // An ordinary view keeps s = f × (0, 1, 0).
        {"ahead", {{0, 0, 0}, {0, 0, 3}}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"up", {{1, 1, 1}, {1, 4, 1}}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"down", {{1, 1, 1}, {1, -4, 1}}, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
        {"eye on target", {{2, 3, 4}, {2, 3, 4}}, {-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Mat4 m = view_matrix(c.camera, {0, 0, 0});
        for (float v : m) EXPECT_TRUE(std::isfinite(v));
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(row(m, 0)[i], c.s[i]) << i;
            EXPECT_FLOAT_EQ(row(m, 1)[i], c.u[i]) << i;
            EXPECT_FLOAT_EQ(row(m, 2)[i], c.f[i]) << i;
        }
    }
}

TEST(FrameUniform, SampleCountChoice) {
    // A device offering 1 and 4 samples; the current count is what the pipelines hold.
    struct Case {
        std::uint32_t msaa;
        std::uint32_t current;
        std::uint32_t samples;
        std::vector<std::uint32_t> probed;
        std::string warnings;
    };
    const std::string warn8 = "warning: msaa 8 is not supported here; trying fewer samples\n";
    const std::string warn16 = "warning: msaa 16 is not supported here; trying fewer samples\n";
    const Case cases[] = {
        {0, 1, 1, {}, ""},
        {1, 1, 1, {}, ""},
        {1, 4, 1, {}, ""},
        {3, 1, 4, {4}, ""},
        {4, 4, 4, {}, ""},
        {8, 1, 4, {8, 4}, warn8},
        {32, 1, 4, {16, 8, 4}, warn16 + warn8},
        {2, 1, 1, {2}, "warning: msaa 2 is not supported here; trying fewer samples\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msaa);
        std::vector<std::uint32_t> unsupported;
        std::vector<std::uint32_t> probed;
        std::string warnings;
        const auto probe = [&](std::uint32_t e) {
            probed.push_back(e);
            return e == 4;
        };
        const auto warn = [&](std::string_view w) { warnings += w; };
        EXPECT_EQ(choose_samples(c.msaa, c.current, unsupported, probe, warn), c.samples);
        EXPECT_EQ(probed, c.probed);
        EXPECT_EQ(warnings, c.warnings);
        // Asked again, a refused count is neither probed nor warned about.
        probed.clear();
        warnings.clear();
        EXPECT_EQ(choose_samples(c.msaa, c.samples, unsupported, probe, warn), c.samples);
        EXPECT_TRUE(probed.empty());
        EXPECT_EQ(warnings, "");
    }
    EXPECT_EQ(requested_samples(32), 16u);
    EXPECT_EQ(requested_samples(3), 4u);
    EXPECT_EQ(requested_samples(0), 1u);
}

TEST(FrameUniform, FrameGroupKeyClampsTheAnisotropy) {
    struct Case {
        std::uint16_t anisotropic;
        bool filtering;
        bool gl;
        FrameGroupKey key;
    };
    const Case cases[] = {
        {0, false, false, {1, false}}, {1, false, false, {1, false}}, {4, false, false, {4, false}},
        {16, true, false, {16, false}}, {40, false, false, {16, false}},
        // Only the single-sampler variant in mode 0 puts the nearest sampler in the slot.
        {1, false, true, {1, true}}, {0, false, true, {1, true}}, {1, true, true, {1, false}},
        {2, false, true, {2, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame_group_key(c.anisotropic, c.filtering, c.gl), c.key)
            << c.anisotropic << " " << c.filtering << " " << c.gl;
    EXPECT_TRUE(pages_mipmapped(false, 4));
    EXPECT_TRUE(pages_mipmapped(true, 1));
    EXPECT_FALSE(pages_mipmapped(false, 1));
}

TEST(FrameUniform, GrowthAndSplit) {
    const std::pair<std::uint64_t, std::uint64_t> growth[] = {{1, 256}, {256, 256}, {257, 512}, {5000, 8192}};
    for (const auto& [n, capacity] : growth) EXPECT_EQ(grown_capacity(n), capacity) << n;

    const WorldView v = split_view(640, 480, 0.13f, Lens{});
    EXPECT_EQ(v.y, 62.0f);
    EXPECT_EQ(v.height, 418.0f);
    EXPECT_EQ(v.width, 640.0f);
    EXPECT_EQ(v.clear, 1);
    // Half a row rounds away from zero; a band of the whole target leaves one row.
    EXPECT_EQ(split_view(8, 10, 0.25f, Lens{}).y, 3.0f);
    EXPECT_EQ(split_view(8, 10, 1.0f, Lens{}).height, 1.0f);
}

TEST(WorldShading, FogAndFadeSwitchedOffLeaveEverything) {
    const Vec3 colour{0.2f, 0.4f, 0.6f};
    // Whatever the other components hold, even a division by zero.
    for (const Vec4& fog : {Vec4{1, 10, 0, 0}, Vec4{5, 5, 0, 7}, Vec4{-3, 100, 0, 1}})
        EXPECT_EQ(apply_fog(colour, 50.0f, fog, {1, 1, 1}), colour);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_FALSE(faded_out(1e9f, x, y, {0, 0, 0, 0}));
    // On: pure up to the start, pure fog from the end.
    const Vec4 fog{2, 6, 1, 0};
    EXPECT_EQ(apply_fog(colour, 1.0f, fog, {1, 1, 1}), colour);
    EXPECT_EQ(apply_fog(colour, 6.0f, fog, {1, 1, 1}), (Vec3{1, 1, 1}));
    EXPECT_NEAR(apply_fog(colour, 4.0f, fog, {1, 1, 1})[0], 0.6f, 1e-6f);
}

TEST(WorldShading, DistanceFadeDropsPixelsByTheDitherTable) {
    // Half way through the fade the pixels whose table entry is below 8 are dropped.
    std::uint32_t dropped = 0;
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const bool out = faded_out(4.0f, x, y, {2, 6, 1, 0});
            EXPECT_EQ(out, kDither[(y & 3) * 4 + (x & 3)] < 8) << x << "," << y;
            dropped += out;
        }
    EXPECT_EQ(dropped, 32u);
    EXPECT_FALSE(faded_out(2.0f, 0, 0, {2, 6, 1, 0}));  // before the fade: kept even at entry 0
    EXPECT_TRUE(faded_out(6.0f, 3, 2, {2, 6, 1, 0}));   // at its end: dropped even at entry 15
}

TEST(WorldShading, CoplanarInstancesShareAStepAndTheLaterLiesNearer) {
    const float c = 0.05f / (32.0f - 0.05f);
    const float k = 32.0f * c;
    for (const float fine : {0.0f, 1.0f}) {
        const Vec4 depth{fine, k, c, 1024.0f};
        for (const float z : {0.7f, 3.0f, 17.0f, 31.0f}) {
            SCOPED_TRACE(fine * 100 + z);
            // The same surface as two parts compute it, one rounding apart.
            const float r = k / z - c;
            const float r2 = std::nextafter(r, 2.0f);
            const float early = stepped_depth(r, 0.0f, depth);
            const float late = stepped_depth(r2, 0.5f, depth);
            EXPECT_GT(late, early);
            // Both inside one step: the early one at a quarter, the later at half the step.
            const float early_again = stepped_depth(r2, 0.0f, depth);
            EXPECT_EQ(early, early_again);
        }
    }
    // 16-bit steps: the step of z 100 from 1 − 100.5 / 65535 to 1 − 99.5 / 65535.
    const float r = 1.0f - 100.0f / 65535.0f;
    EXPECT_NEAR(stepped_depth(r, 0.0f, {0, k, c, 1024}), 1.0f - 100.25f / 65535.0f, 2e-7f);
}

TEST(WorldShading, FineDepthStaysInRangeAtAndBeyondTheGuard) {
    const float c = 0.05f / (32.0f - 0.05f);
    const float k = 32.0f * c;
    for (const float r : {-c, -c - 0.5f, -1.0f, 0.0f, 1.0f, 1.5f})
        for (const float order : {0.0f, 1.0f}) {
            const float d = stepped_depth(r, order, {1, k, c, 1024});
            EXPECT_GE(d, 0.0f) << r;
            EXPECT_LE(d, 1.0f) << r;
        }
}

TEST(WorldShading, NoiseIsTheHashOfTheCorners) {
    // Value noise meets the corner hashes at whole points and stays between them.
    for (const auto& [x, y] : {std::pair{3.0f, -2.0f}, std::pair{-7.0f, 11.0f}})
        EXPECT_EQ(value_noise(x, y, 5), hash2(x, y, 5));
    const float v = value_noise(0.5f, 0.5f, 1);
    const float corners[4] = {hash2(0, 0, 1), hash2(1, 0, 1), hash2(0, 1, 1), hash2(1, 1, 1)};
    EXPECT_NEAR(v, (corners[0] + corners[1] + corners[2] + corners[3]) / 4.0f, 1e-6f);
    for (float x = -20.0f; x < 20.0f; x += 1.37f) {
        const Vec3 g = ground_variation(x, x * 0.7f);
        EXPECT_GE(g[1], 0.85f);
        EXPECT_LE(g[1], 1.15f);
    }
}

}  // namespace
}  // namespace vantrel::world
