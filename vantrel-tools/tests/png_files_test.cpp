// PNG files of our encoder read back by independent readers (pngcheck, libpng through the
// tools' decoder, python3's PIL), and files of those readers' writers read by the decoder.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "image/image_file.hpp"
#include "image/png_writer.hpp"
#include "vantrel/formats/png.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;

struct Picture {
    std::uint32_t width, height;
    Bytes rgba;
};

Picture random_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Picture p{width, height, Bytes(std::size_t{width} * height * 4)};
    for (auto& b : p.rgba) b = static_cast<std::uint8_t>(rng());
    return p;
}

// Runs a python3 script with the work folder as its argument; its output when it fails.
::testing::AssertionResult run_script(const testkit::TempDir& work, const std::string& script) {
    testkit::write_file(work / "make.py", testkit::ascii(script));
    int status = -1;
    const std::string made = testkit::run_command(
        "/usr/bin/python3 '" + (work / "make.py").string() + "' '" + work.path().string() + "' 2>&1", &status);
    if (status != 0) return ::testing::AssertionFailure() << made;
    return ::testing::AssertionSuccess();
}

// Writes each picture's pixels as PIL decodes them into <file>.raw.
constexpr std::string_view kPilScript = R"py(
import sys
from PIL import Image
for name in sys.argv[1:]:
    with Image.open(name) as im:
        assert im.format == "PNG" and im.mode == "RGBA", (im.format, im.mode)
        with open(name + ".raw", "wb") as f:
            f.write(im.tobytes())
        print(name, im.size[0], im.size[1])
)py";

TEST(PngFiles, RandomPicturesPassPngcheckAndDecodeAlikeWithLibpngAndPil) {
    testkit::TempDir work;
    // Two of the five are over 65,535 filtered bytes, so their data spans several blocks.
    const Picture pictures[] = {random_picture(1, 1, 1), random_picture(7, 3, 2),
                                random_picture(128, 130, 3), random_picture(1, 20000, 4),
                                random_picture(33, 1, 5)};
    std::string names, expected_sizes;
    for (std::size_t i = 0; i < std::size(pictures); ++i) {
        const Picture& p = pictures[i];
        const Bytes png = encode_png(p.width, p.height, p.rgba);
        const std::string name = (work / fmt::format("p{}.png", i)).string();
        testkit::write_file(name, png);
        names += " '" + name + "'";
        expected_sizes += fmt::format("{} {} {}\n", name, p.width, p.height);

        int status = -1;
        const std::string check = testkit::run_command("pngcheck -v '" + name + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;

        auto decoded = decode_png(png, 65535);
        ASSERT_TRUE(decoded) << decoded.error().long_form();
        EXPECT_EQ(decoded->width, p.width);
        EXPECT_EQ(decoded->height, p.height);
        EXPECT_TRUE(decoded->pixels == p.rgba) << i;
    }

    testkit::require_python_module("PIL");
    const auto script = work / "read.py";
    testkit::write_file(script, testkit::ascii(kPilScript));
    int status = -1;
    const std::string listed =
        testkit::run_command("/usr/bin/python3 '" + script.string() + "'" + names + " 2>&1", &status);
    ASSERT_EQ(status, 0) << listed;
    EXPECT_EQ(listed, expected_sizes);
    for (std::size_t i = 0; i < std::size(pictures); ++i)
        EXPECT_TRUE(testkit::read_file(work / fmt::format("p{}.png.raw", i)) == pictures[i].rgba) << i;
}

TEST(PngFiles, RgbPicturesPassPngcheckAsColourTypeTwoAndDecodeOpaque) {
    testkit::TempDir work;
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{5u, 3u}, std::pair{150u, 160u}}) {
        std::mt19937 rng(w * 7 + h);
        Bytes rgb(std::size_t{w} * h * 3);
        for (auto& b : rgb) b = static_cast<std::uint8_t>(rng());
        const Bytes png = encode_png_rgb(w, h, rgb);
        const auto name = work / fmt::format("rgb{}x{}.png", w, h);
        testkit::write_file(name, png);
        int status = -1;
        const std::string check = testkit::run_command("pngcheck -v '" + name.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("RGB"), std::string::npos) << check;
        EXPECT_EQ(check.find("RGB+alpha"), std::string::npos) << check;
        auto decoded = decode_png(png, 65535);
        ASSERT_TRUE(decoded) << decoded.error().long_form();
        ASSERT_EQ(decoded->pixels.size(), std::size_t{w} * h * 4);
        for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
            EXPECT_EQ(0, std::memcmp(&decoded->pixels[i * 4], &rgb[i * 3], 3)) << i;
            EXPECT_EQ(decoded->pixels[i * 4 + 3], 255) << i;
        }
    }
}

// A sprite sheet's kind of picture: cells of a few flat colours on a transparent ground.
Picture sheet_picture(std::uint32_t width, std::uint32_t height) {
    Picture p{width, height, Bytes(std::size_t{width} * height * 4, 0)};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            if ((x / 32 + y / 32) % 3 == 0) continue;
            std::uint8_t* px = &p.rgba[(std::size_t{y} * width + x) * 4];
            px[0] = static_cast<std::uint8_t>(x / 32 * 40);
            px[1] = static_cast<std::uint8_t>(y / 32 * 40);
            px[2] = static_cast<std::uint8_t>((x ^ y) & 0x10 ? 200 : 60);
            px[3] = 255;
        }
    return p;
}

// The tools' files are compressed: pngcheck passes them, libpng decodes them to their pixels,
// and a picture with flat areas takes a small part of the stored encoding's size. Noise does
// not compress, and still reads back.
TEST(PngFiles, ToolsWriterCompressesAndPassesPngcheck) {
    testkit::TempDir work;
    struct Case {
        const char* name;
        Picture picture;
        bool rgb;
        std::size_t at_most_percent;  // of the stored encoding's size
    };
    Case cases[] = {
        {"sheet", sheet_picture(512, 384), false, 5},
        {"sheet-rgb", sheet_picture(300, 200), true, 5},
        {"noise", random_picture(64, 48, 9), false, 101},
        {"one pixel", random_picture(1, 1, 10), true, 200},
    };
    for (Case& c : cases) {
        Bytes pixels = c.picture.rgba;
        if (c.rgb) {
            Bytes rgb;
            for (std::size_t i = 0; i < pixels.size(); i += 4) rgb.insert(rgb.end(), {pixels[i], pixels[i + 1], pixels[i + 2]});
            pixels = std::move(rgb);
            for (std::size_t i = 3; i < c.picture.rgba.size(); i += 4) c.picture.rgba[i] = 255;
        }
        const Picture& p = c.picture;
        auto png = c.rgb ? png_file_rgb(p.width, p.height, pixels) : png_file_rgba(p.width, p.height, pixels);
        ASSERT_TRUE(png) << c.name << ": " << png.error().long_form();
        const Bytes stored = c.rgb ? encode_png_rgb(p.width, p.height, pixels) : encode_png(p.width, p.height, pixels);
        EXPECT_LE(png->size() * 100, stored.size() * c.at_most_percent)
            << c.name << ": " << png->size() << " bytes against " << stored.size() << " stored";
        const auto name = work / fmt::format("{}.png", c.name);
        testkit::write_file(name, *png);
        int status = -1;
        const std::string check = testkit::run_command("pngcheck -v '" + name.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
        EXPECT_NE(check.find(c.rgb ? "RGB," : "RGB+alpha"), std::string::npos) << check;
        auto decoded = decode_png(*png, 65535);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().long_form();
        EXPECT_EQ(decoded->width, p.width) << c.name;
        EXPECT_EQ(decoded->height, p.height) << c.name;
        EXPECT_TRUE(decoded->pixels == p.rgba) << c.name;
    }
    // Pixels that are not the picture's size are refused, not cut into rows.
    const Bytes three(12, 0);
    for (const auto& [w, h] : {std::pair{2u, 2u}, std::pair{4u, 1u}, std::pair{0x40000001u, 0x40000000u}}) {
        auto refused = png_file_rgba(w, h, three);
        ASSERT_FALSE(refused) << w << "x" << h;
        EXPECT_EQ(refused.error().long_form(), "image size mismatch") << w << "x" << h;
    }
    auto short_rgb = png_file_rgb(2, 2, Bytes(11, 0));
    ASSERT_FALSE(short_rgb);
    EXPECT_EQ(short_rgb.error().long_form(), "image size mismatch");
    EXPECT_TRUE(png_file_rgb(2, 2, Bytes(12, 0)));
}

TEST(PngFiles, DecoderConvertsOtherColourTypesToOpaqueRgba) {
    testkit::require_python_module("PIL");
    testkit::TempDir work;
    // PIL writes a 3 × 2 picture in RGB, grey, palette and grey-with-alpha form.
    const std::string script = R"py(
import sys
from PIL import Image
rgb = Image.new("RGB", (3, 2))
rgb.putdata([(255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30), (200, 100, 50), (1, 2, 3)])
rgb.save(sys.argv[1] + "/rgb.png")
rgb.convert("L").save(sys.argv[1] + "/grey.png")
rgb.quantize(8).save(sys.argv[1] + "/palette.png")
la = Image.new("LA", (3, 2), (77, 128))
la.save(sys.argv[1] + "/grey_alpha.png")
for name in ("rgb", "grey", "palette", "grey_alpha"):
    with Image.open(sys.argv[1] + "/" + name + ".png") as im:
        open(sys.argv[1] + "/" + name + ".raw", "wb").write(im.convert("RGBA").tobytes())
)py";
    ASSERT_TRUE(run_script(work, script));
    for (const char* name : {"rgb", "grey", "palette", "grey_alpha"}) {
        auto decoded = decode_png(testkit::read_file(work / (std::string(name) + ".png")), 65535);
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().long_form();
        EXPECT_EQ(decoded->width, 3u);
        EXPECT_EQ(decoded->height, 2u);
        EXPECT_TRUE(decoded->pixels == testkit::read_file(work / (std::string(name) + ".raw"))) << name;
    }
}

// The most a file can hold: a one-bit blank picture at zlib's best compression, about 1000 to 1.
// The decoder's bound by the file's size must still let it through.
TEST(PngFiles, DecoderReadsTheMostCompressedPictures) {
    testkit::require_python_module("PIL");
    testkit::TempDir work;
    const std::string script = R"py(
import sys
from PIL import Image
Image.new("1", (2048, 2048), 0).save(sys.argv[1] + "/blank.png", optimize=True)
)py";
    ASSERT_TRUE(run_script(work, script));
    const Bytes png = testkit::read_file(work / "blank.png");
    EXPECT_LT(png.size(), 2048u * 2048u / 8u / 500u);  // truly compressed that far
    auto decoded = decode_png(png, 65535);
    ASSERT_TRUE(decoded) << decoded.error().long_form();
    EXPECT_EQ(decoded->width, 2048u);
    EXPECT_EQ(decoded->pixels.size(), std::size_t{2048} * 2048 * 4);
}

TEST(PngFiles, DecoderRefusesDamagedFilesAndLargePicturesBeforeTheirPixels) {
    struct Case {
        Bytes png;
        std::uint32_t max_side;
        std::string message;
    };
    Bytes damaged = encode_png(2, 2, Bytes(16, 9));
    damaged[50] ^= 0xFF;  // a pixel byte inside IDAT: the checksums no longer match
    // The header claims 65,536 × 1 but the file carries no pixel data for it: the side check
    // comes first.
    const Case cases[] = {
        {testkit::ascii("not a picture at all"), 65535, "Not a PNG file"},
        {{}, 65535, "png_image_begin_read_from_memory: invalid argument"},
        {encode_png(65536, 1, {}), 65535, "65536 x 1 pixels: more than 65535 pixels a side"},
        {encode_png(3, 70000, {}), 65535, "3 x 70000 pixels: more than 65535 pixels a side"},
        {encode_png(5, 5, Bytes(100, 1)), 4, "5 x 5 pixels: more than 4 pixels a side"},
        // Within the sides, but more than the file's few bytes can inflate to (16 GiB of
        // RGBA from a header edit).
        {encode_png(65535, 65535, {}), 65535, fmt::format("65535 x 65535 pixels: more than a {}-byte PNG file can hold",
                                                         encode_png(65535, 65535, {}).size())},
        {encode_png(8192, 1024, {}), 65535, fmt::format("8192 x 1024 pixels: more than a {}-byte PNG file can hold",
                                                       encode_png(8192, 1024, {}).size())},
        {damaged, 65535, "IDAT: incorrect data check"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_png(c.png, c.max_side);
        ASSERT_FALSE(decoded) << c.message;
        EXPECT_EQ(decoded.error().long_form(), c.message);
    }
}

}  // namespace
}  // namespace vantrel::tools
