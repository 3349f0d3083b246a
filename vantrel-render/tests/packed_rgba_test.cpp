#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vantrel/image/rgba.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::image {
namespace {

using testkit::Bytes;

RgbaImage picture(std::uint32_t w, std::uint32_t h, const std::vector<std::array<std::uint8_t, 4>>& px) {
    RgbaImage img{{}, w, h};
    for (const auto& p : px) img.pixels.insert(img.pixels.end(), p.begin(), p.end());
    return img;
}

Bytes header(std::uint16_t w, std::uint16_t h) {
    return testkit::ByteWriter().text("VTPK").u16(w).u16(h).take();
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PackedRgba, EncodesRunsAndLiteralsByteForByte) {
    const std::array<std::uint8_t, 4> A{1, 2, 3, 255}, B{9, 9, 9, 128}, C{0, 0, 7, 1};
    // A, B, B, C: literal A, run of two B, literal C.
    EXPECT_EQ(write_packed_rgba(picture(4, 1, {A, B, B, C})),
              (header(4, 1) + Bytes{0, 1, 2, 3, 255, 128, 9, 9, 9, 128, 0, 0, 0, 7, 1}));

    // 130 equal pixels: a run of 129 (byte 255) and the single remainder as a literal.
    EXPECT_EQ(write_packed_rgba(picture(130, 1, std::vector(130, A))),
              (header(130, 1) + Bytes{255, 1, 2, 3, 255, 0, 1, 2, 3, 255}));

    // 300 pixels with no two equal neighbours: literals of 128, 128 and 44 pixels.
    std::vector<std::array<std::uint8_t, 4>> distinct;
    for (int i = 0; i < 300; ++i)
        distinct.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 255});
    const Bytes out = write_packed_rgba(picture(300, 1, distinct));
    ASSERT_EQ(out.size(), 8u + 3 + 300 * 4);
    EXPECT_EQ(out[8], 127);
    EXPECT_EQ(out[8 + 1 + 128 * 4], 127);
    EXPECT_EQ(out[8 + 2 + 256 * 4], 43);

    // A fully transparent 4 × 4 picture, whatever its colour bytes: one run of 16 zero pixels.
    std::vector<std::array<std::uint8_t, 4>> clear;
    for (std::uint8_t i = 0; i < 16; ++i) clear.push_back({i, static_cast<std::uint8_t>(255 - i), 7, 0});
    const Bytes packed = write_packed_rgba(picture(4, 4, clear));
    EXPECT_EQ(packed, (header(4, 4) + Bytes{142, 0, 0, 0, 0}));
    const auto back = read_packed_rgba(packed);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, (RgbaImage{std::vector<std::uint8_t>(64, 0), 4, 4}));

    // No pixels: the header alone.
    EXPECT_EQ(write_packed_rgba(RgbaImage{{}, 0, 5}), header(0, 5));
}

TEST(PackedRgba, ReportsMalformedFilesWithTheirMessages) {
    const Bytes literal16 = Bytes{15} + Bytes(64, 0x11);
    struct Case { Bytes file; std::string message; PackedRgbaError error; };
    const Case cases[] = {
        {Bytes{'V', 'T', 'P', 'K', 1, 0, 1}, "not a packed RGBA image (bad magic or short header)",
         PackedRgbaError::BadHeader{}},
        {Bytes{'V', 'T', 'P', 'X', 1, 0, 1, 0}, "not a packed RGBA image (bad magic or short header)",
         PackedRgbaError::BadHeader{}},
        {header(0, 3) + Bytes{0}, "packed RGBA image has 1 bytes after its last pixel",
         PackedRgbaError::Trailing{1}},
        // A 64-pixel picture cut inside its second packet.
        {header(8, 8) + literal16 + Bytes{15, 1, 2, 3}, "packed RGBA image ends early: 16 of 64 pixels",
         PackedRgbaError::Short{16, 64}},
        {header(8, 8) + literal16, "packed RGBA image ends early: 16 of 64 pixels",
         PackedRgbaError::Short{16, 64}},
        {header(2, 1), "packed RGBA image ends early: 0 of 2 pixels", PackedRgbaError::Short{0, 2}},
        // A run of 3 where 2 pixels are missing: 4 bytes too many.
        {header(2, 1) + Bytes{129, 1, 1, 1, 1}, "packed RGBA image has 4 bytes after its last pixel",
         PackedRgbaError::Trailing{4}},
        {header(2, 1) + Bytes{128, 1, 1, 1, 1, 0, 0}, "packed RGBA image has 2 bytes after its last pixel",
         PackedRgbaError::Trailing{2}},
    };
    for (const auto& c : cases) {
        const auto r = read_packed_rgba(c.file);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(to_string(r.error()), c.message);
    }
    const auto empty = read_packed_rgba(header(0, 3));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, (RgbaImage{{}, 0, 3}));
}

TEST(PackedRgba, HostileHeaderDoesNotDecideTheAllocation) {
    // 65535 × 65535 pixels announced by 8 bytes and one run packet: the decoder fails on the
    // missing pixels without first reserving about 16 GiB (which ASan would refuse).
    const auto r = read_packed_rgba(header(65535, 65535) + Bytes{255, 1, 2, 3, 4});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), (PackedRgbaError{PackedRgbaError::Short{129, 65535ull * 65535}}));
}

// Decoding goes through an independent reader of the format as well as through ours.
TEST(PackedRgba, RoundTripsRandomPicturesThroughBothDecoders) {
    std::mt19937 rng(7);
    testkit::TempDir dir;
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/vantrel-render/tests/vtpk_decode.py";
    for (int round = 0; round < 6; ++round) {
        const std::uint32_t w = 1 + rng() % 90, h = 1 + rng() % 40;
        RgbaImage img{{}, w, h};
        // Few colours and long stretches, so runs, run remainders and literals all occur;
        // transparent pixels carry random colour bytes.
        std::array<std::uint8_t, 4> current{};
        while (img.pixels.size() < std::size_t{w} * h * 4) {
            if (rng() % 4 == 0) {
                current = {static_cast<std::uint8_t>(rng() % 3 * 100), static_cast<std::uint8_t>(rng()),
                           static_cast<std::uint8_t>(rng() % 2), static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : 255)};
            }
            const std::size_t stretch = rng() % 2 == 0 ? 1 : rng() % 300;
            for (std::size_t k = 0; k < stretch && img.pixels.size() < std::size_t{w} * h * 4; ++k) {
                auto p = current;
                if (rng() % 5 == 0) p[0] = static_cast<std::uint8_t>(rng());
                img.pixels.insert(img.pixels.end(), p.begin(), p.end());
            }
        }
        RgbaImage expected = img;
        for (std::size_t i = 0; i < expected.pixels.size(); i += 4)
            if (expected.pixels[i + 3] == 0) std::fill_n(expected.pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, 0);

        const Bytes packed = write_packed_rgba(img);
        const auto ours = read_packed_rgba(packed);
        ASSERT_TRUE(ours.has_value()) << to_string(ours.error());
        EXPECT_EQ(*ours, expected);

        const auto packed_path = dir / ("p" + std::to_string(round) + ".vtpk");
        const auto raw_path = dir / ("p" + std::to_string(round) + ".rgba");
        testkit::write_file(packed_path, packed);
        testkit::write_file(raw_path, expected.pixels);
        int status = -1;
        const std::string out = testkit::run_command(
            "/usr/bin/python3 '" + script + "' '" + packed_path.string() + "' '" + raw_path.string() + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, "ok " + std::to_string(w) + "x" + std::to_string(h) + "\n");
    }
}

}  // namespace
}  // namespace vantrel::image
