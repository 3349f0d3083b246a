// Decoded pictures as RGBA and as cropped planes.

#include <array>
#include <bit>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/video.hpp"

namespace vantrel::mpeg {
namespace {

DecodedPicture flat(std::uint64_t width, std::uint64_t height, std::uint8_t y, std::uint8_t cb,
                    std::uint8_t cr) {
    DecodedPicture p;
    p.width = width;
    p.height = height;
    p.y_stride = (width + 15) / 16 * 16;
    p.c_stride = p.y_stride / 2;
    const std::uint64_t h16 = (height + 15) / 16 * 16;
    p.y = std::vector<std::uint8_t>(p.y_stride * h16, y);
    p.cb = std::vector<std::uint8_t>(p.c_stride * h16 / 2, cb);
    p.cr = std::vector<std::uint8_t>(p.c_stride * h16 / 2, cr);
    return p;
}

TEST(PictureOutput, ConvertsStudioRangeColours) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(kLumaScale), 0x3F950A85u);
    EXPECT_FLOAT_EQ(kLumaScale, 1.1643835f);
    EXPECT_FLOAT_EQ(kRedFromV, 1.5960267f);
    EXPECT_FLOAT_EQ(kGreenFromU, -0.39176226f);
    EXPECT_FLOAT_EQ(kGreenFromV, -0.81296754f);
    EXPECT_FLOAT_EQ(kBlueFromU, 2.017232f);
    struct Case {
        std::uint8_t y, cb, cr;
        std::array<std::uint8_t, 4> rgba;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},
        {128, 128, 128, {130, 130, 130, 255}},
        {81, 90, 240, {254, 0, 0, 255}},
        {145, 54, 34, {0, 255, 1, 255}},
        {41, 240, 110, {0, 0, 255, 255}},
    };
    std::vector<std::uint8_t> out;
    for (const Case& c : cases) {
        const DecodedPicture p = flat(3, 2, c.y, c.cb, c.cr);
        p.to_rgba(out);
        ASSERT_EQ(out.size(), 3u * 2 * 4);
        for (std::size_t i = 0; i < out.size(); i += 4)
            EXPECT_EQ((std::array<std::uint8_t, 4>{out[i], out[i + 1], out[i + 2], out[i + 3]}), c.rgba)
                << int{c.y} << " " << int{c.cb} << " " << int{c.cr};
    }
}

// The blue channel of one pixel from its luminance and the 9-3-3-1 sum of Cb.
std::uint8_t blue(std::uint8_t y, int cb_sum) {
    const float luma = (static_cast<float>(y) + -16.0f) * kLumaScale;
    const float u = static_cast<float>(cb_sum) * 0.0625f + -128.0f;
    return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(u * kBlueFromU + luma), 0, 255));
}

TEST(PictureOutput, BlendsTheNearerAndTheOtherChromaSample) {
    // Five pixels wide, one row: the chroma row is its own neighbour.
    DecodedPicture p = flat(5, 1, 100, 128, 128);
    p.cb.edit()[0] = 110;
    p.cb.edit()[1] = 130;
    p.cb.edit()[2] = 150;
    std::vector<std::uint8_t> out(1000, 7);  // stale contents are replaced
    p.to_rgba(out);
    ASSERT_EQ(out.size(), 20u);
    const int c0 = 110, c1 = 130, c2 = 150;
    const int expected_sums[5] = {
        12 * c0 + 4 * c0,  // column 0 uses chroma column 0 twice
        12 * c0 + 4 * c1,  // odd: 0 and the next one
        12 * c1 + 4 * c0,  // even: 1 and the previous one
        12 * c1 + 4 * c2,
        12 * c2 + 4 * c1,  // column 4 blends chroma columns 2 and 1
    };
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out[static_cast<std::size_t>(4 * x + 2)], blue(100, expected_sums[x])) << x;

    // Rows likewise: in a 1 × 3 picture, row 2 (even) blends chroma rows 1 and 0.
    DecodedPicture q = flat(1, 3, 100, 128, 128);
    q.cb.edit()[0] = 90;
    q.cb.edit()[q.c_stride] = 160;
    q.to_rgba(out);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(out[2], blue(100, 16 * 90));
    EXPECT_EQ(out[6], blue(100, 12 * 90 + 4 * 160));
    EXPECT_EQ(out[10], blue(100, 12 * 160 + 4 * 90));

    // A 1 × 1 picture weighs its single chroma sample 16/16.
    DecodedPicture one = flat(1, 1, 60, 200, 128);
    one.cb.edit()[1] = 0;
    one.cb.edit()[one.c_stride] = 0;
    one.to_rgba(out);
    EXPECT_EQ(out[2], blue(60, 16 * 200));

    DecodedPicture empty;
    empty.to_rgba(out);
    EXPECT_TRUE(out.empty());
}

// Every channel of every pixel of pictures with varied samples, against the conversion written
// out one pixel at a time: widths that fill groups of four pixels and widths that leave some.
TEST(PictureOutput, ConvertsEveryPixelAsTheFormulaSays) {
    std::mt19937 rng(601);
    std::uniform_int_distribution<int> sample(0, 255);
    const auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(saturate_round<int>(v), 0, 255));
    };
    for (const auto& [width, height] : {std::pair{24, 6}, std::pair{23, 7}, std::pair{6, 3}}) {
        DecodedPicture p = flat(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), 0, 0, 0);
        for (auto* plane : {&p.y, &p.cb, &p.cr})
            for (auto& v : plane->edit()) v = static_cast<std::uint8_t>(sample(rng));
        std::vector<std::uint8_t> out;
        p.to_rgba(out);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(width * height * 4));
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                const int cy = row / 2, cx = x / 2;
                const int ny = row % 2 ? std::min(cy + 1, ch - 1) : std::max(cy - 1, 0);
                const int nx = x % 2 ? std::min(cx + 1, cw - 1) : std::max(cx - 1, 0);
                const auto sum = [&](const std::vector<std::uint8_t>& c) {
                    const auto at = [&](int yy, int xx) {
                        return int{c[static_cast<std::size_t>(yy) * p.c_stride + static_cast<std::size_t>(xx)]};
                    };
                    return 9 * at(cy, cx) + 3 * at(cy, nx) + 3 * at(ny, cx) + at(ny, nx);
                };
                const std::uint8_t y = p.y[static_cast<std::size_t>(row) * p.y_stride + static_cast<std::size_t>(x)];
                const float luma = (static_cast<float>(y) + -16.0f) * kLumaScale;
                const float u = static_cast<float>(sum(p.cb)) * 0.0625f + -128.0f;
                const float v = static_cast<float>(sum(p.cr)) * 0.0625f + -128.0f;
                const std::array<std::uint8_t, 4> expected = {channel(v * kRedFromV + luma),
                                                              channel(v * kGreenFromV + (u * kGreenFromU + luma)),
                                                              channel(u * kBlueFromU + luma), 255};
                const auto at = static_cast<std::size_t>(4 * (row * width + x));
                ASSERT_EQ((std::array<std::uint8_t, 4>{out[at], out[at + 1], out[at + 2], out[at + 3]}), expected)
                    << width << "×" << height << " at " << x << "," << row;
            }
    }
}

// Copies of a plane share one buffer: one that is changed gets its own, the others keep
// theirs, and a plane that will be written whole never copies a shared one.
TEST(PictureOutput, CopiedPlanesChangeApart) {
    Plane a = std::vector<std::uint8_t>{1, 2, 3};
    Plane b = a;
    EXPECT_TRUE(a.is_shared());
    EXPECT_EQ(a.data(), b.data());
    b.edit()[1] = 9;
    EXPECT_FALSE(a.is_shared());
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.end()), (std::vector<std::uint8_t>{1, 9, 3}));

    Plane c = a;
    const std::span<std::uint8_t> fresh = c.overwrite(3);
    EXPECT_NE(fresh.data(), a.data());
    EXPECT_EQ(std::vector<std::uint8_t>(fresh.begin(), fresh.end()), (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_EQ(a[0], 1);
    // Nobody else holds a's buffer now: it is reused with its samples.
    const std::uint8_t* const before = a.data();
    EXPECT_EQ(a.overwrite(3).data(), before);
    EXPECT_EQ(a[2], 3);
}

TEST(PictureOutput, CropsTheVisiblePlanes) {
    DecodedPicture p = flat(5, 3, 0, 0, 0);
    for (std::size_t i = 0; i < p.y.size(); ++i) p.y.edit()[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < p.cb.size(); ++i) p.cr.edit()[i] = static_cast<std::uint8_t>(i + 1);
    const auto luma = p.luma();
    ASSERT_EQ(luma.size(), 15u);
    EXPECT_EQ(luma[5], 16);  // row 1 starts at y_stride
    const auto [cb, cr] = p.chroma();
    EXPECT_EQ(cb.size(), 6u);  // 3 × 2
    ASSERT_EQ(cr.size(), 6u);
    EXPECT_EQ(cr[3], 9);       // row 1 starts at c_stride 8

    const std::vector<std::uint8_t> plane{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(crop_plane(plane, 3, 1, 3), (std::vector<std::uint8_t>{1, 4, 7}));
    EXPECT_EQ(crop_plane(plane, 3, 2, 2), (std::vector<std::uint8_t>{1, 2, 4, 5}));
    EXPECT_TRUE(crop_plane(plane, 3, 0, 5).empty());
}

TEST(PictureOutputDeathTest, APlaneShorterThanTheAreaIsABrokenInvariant) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> plane(10, 0);
    EXPECT_DEATH((void)crop_plane(plane, 4, 3, 3), "plane shorter");
}

}  // namespace
}  // namespace vantrel::mpeg
