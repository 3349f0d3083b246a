/*
 * Checks the QOI encoder and decoder against the reference codec in both directions, then against
 * small files built by hand that pin the decoder's error messages, their order and its memory use.
 * The reference functions are in the global namespace under the same names as the tested ones, so
 * a leading :: picks the reference and vantrel:: the tested code. header and file_of build the
 * hand-made files. A last test covers the names given to pack pages.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "vantrel/formats/qoi.hpp"
#include "vantrel/testkit/bytes.hpp"

// The reference codec of the format's authors, as Debian ships it.
#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace vantrel {
namespace {

using testkit::Bytes;

// Pictures that exercise every chunk: runs longer than 62, repeats that hit the index, small
// and medium colour steps, alpha changes and noise.
QoiImage test_picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    QoiImage img{w, h, {}};
    img.pixels.reserve(std::size_t{w} * h * 4);
    // The colour carries over from pixel to pixel and starts at opaque black, the value a QOI
    // stream takes as the pixel before the first.
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    for (std::uint32_t i = 0; i < w * h; ++i) {
        switch (rng() % 8) {
            case 0: break;  // same pixel
            // A red step of -2 to 1, the range of the smallest difference chunk. The cast wraps it
            // modulo 256, so 0 - 2 becomes 254.
            case 1: r = static_cast<std::uint8_t>(r + rng() % 4 - 2); break;
            case 2: {
                // Green moves by -32 to 31 and red by the same step plus -8 to 7, the limits of
                // the luma chunk. Blue stays put, so its difference from green fits that chunk
                // only for green steps of -7 to 8; larger ones need another chunk.
                const int dg = static_cast<int>(rng() % 64) - 32;
                g = static_cast<std::uint8_t>(g + dg);
                r = static_cast<std::uint8_t>(r + dg + static_cast<int>(rng() % 16) - 8);
                break;
            }
            case 3: a = static_cast<std::uint8_t>(rng()); break;
            case 4: r = static_cast<std::uint8_t>(rng()); b = static_cast<std::uint8_t>(rng()); break;
            case 5: r = 10; g = 20; b = 30; a = 255; break;  // a colour that recurs
            default:
                if (i % 97 < 70) break;  // long stretches of one colour
                g = static_cast<std::uint8_t>(rng());
        }
        img.pixels.insert(img.pixels.end(), {r, g, b, a});
    }
    return img;
}

TEST(Qoi, EncoderAndReferenceDecoderAgreeBothWays) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {200, 1}, {37, 53}, {256, 128}};
    unsigned seed = 1;
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const QoiImage img = test_picture(w, h, seed++);

        // Unqualified, this finds the tested encoder, because the name in vantrel hides the global
        // one.
        const Bytes ours = qoi_encode(img);
        qoi_desc desc{};
        // The last argument asks for four channels per pixel, to match the layout of img.pixels.
        void* decoded = ::qoi_decode(ours.data(), static_cast<int>(ours.size()), &desc, 4);
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(desc.width, w);
        EXPECT_EQ(desc.height, h);
        EXPECT_EQ(desc.channels, 4);
        EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.end(),
                               static_cast<const std::uint8_t*>(decoded)));
        // The reference codec allocates with malloc, so its buffers are released with free, here
        // and after each encode.
        std::free(decoded);

        desc = qoi_desc{w, h, 4, QOI_SRGB};
        int len = 0;
        void* encoded = ::qoi_encode(img.pixels.data(), &desc, &len);
        ASSERT_NE(encoded, nullptr);
        const Bytes theirs(static_cast<const std::uint8_t*>(encoded),
                           static_cast<const std::uint8_t*>(encoded) + len);
        std::free(encoded);
        auto back = vantrel::qoi_decode(theirs);
        ASSERT_TRUE(back) << to_string(back.error());
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_TRUE(back->pixels == img.pixels);
        // Both encoders choose chunks by the same rules.
        EXPECT_TRUE(std::equal(ours.begin() + 14, ours.end(), theirs.begin() + 14));
    }
}

TEST(Qoi, ThreeChannelFilesDecodeWithOpaqueAlpha) {
    const std::uint8_t rgb[] = {1, 2, 3, 200, 100, 50};
    // The file states three channels and a nonzero colour space; the decoder must accept both and
    // still give four bytes per pixel.
    qoi_desc desc{2, 1, 3, QOI_LINEAR};
    int len = 0;
    void* encoded = ::qoi_encode(rgb, &desc, &len);
    ASSERT_NE(encoded, nullptr);
    const Bytes file(static_cast<const std::uint8_t*>(encoded),
                     static_cast<const std::uint8_t*>(encoded) + len);
    std::free(encoded);
    auto img = vantrel::qoi_decode(file);
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->pixels == (Bytes{1, 2, 3, 255, 200, 100, 50, 255}));
}

TEST(Qoi, TwoBlackPixelsEncodeAsOneRun) {
    // Both pixels equal the opaque black that precedes the first one, so a single run chunk covers
    // them: 0xc1 has the run tag in its top two bits and the length less one in the low six.
    const QoiImage img{2, 1, {0, 0, 0, 255, 0, 0, 0, 255}};
    EXPECT_TRUE(vantrel::qoi_encode(img) == (Bytes{'q', 'o', 'i', 'f', 0, 0, 0, 2, 0, 0, 0, 1, 4, 0,
                                                   0xc1, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// The 14 header bytes, with big-endian sizes and colour space 0. Nothing is checked, so refused
// sizes and channel counts can be written too.
Bytes header(std::uint32_t w, std::uint32_t h, std::uint8_t channels) {
    testkit::ByteWriter b;
    b.text("qoif").u32be(w).u32be(h).u8(channels).u8(0);
    return b.take();
}

// Puts the chunk bytes between the header and the 8-byte end marker, so a file is 22 bytes long
// plus its chunks.
Bytes file_of(Bytes head, std::initializer_list<std::uint8_t> chunks) {
    head.insert(head.end(), chunks);
    head.insert(head.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return head;
}

TEST(Qoi, DecoderChecksInOrderAndRefusesShortChunkData) {
    struct Case {
        const char* name;
        Bytes file;
        std::string message;
    };
    // Size and channels are wrong here as well, so the magic message proves that the magic is
    // tested first.
    Bytes png = file_of(header(0, 0, 9), {});
    png[0] = 0x89, png[1] = 0x50, png[2] = 0x4e, png[3] = 0x47;
    // Chunks start at offset 0xe and may not reach into the last 8 bytes. With {0xfe, 1} the input
    // has 24 bytes and chunk data ends at 0x10, exactly where the green operand is missing. A run
    // byte of 0xfd holds 61 in its low six bits, which means 62 pixels, so a picture of 63 asks
    // for one more chunk at 0xf.
    const Case cases[] = {
        {"short", Bytes(10, 0), "qoi: need 22 bytes at offset 0x0, input is 10 bytes"},
        {"magic before size", png, "qoi: bad magic [89, 50, 4e, 47]"},
        {"width 0", file_of(header(0, 1, 4), {}), "qoi: size 0\u00d71"},
        {"width 16385", file_of(header(16385, 1, 4), {}), "qoi: size 16385\u00d71"},
        {"height 16385", file_of(header(1, 16385, 4), {}), "qoi: size 1\u00d716385"},
        {"size before channels", file_of(header(1, 0, 5), {}), "qoi: size 1\u00d70"},
        // The largest size passes its test; the channels byte fails before any allocation.
        {"largest size", file_of(header(16384, 16384, 5), {}), "qoi: 5 channels"},
        {"no room for chunks", file_of(header(1, 1, 4), {}),
         "qoi: need 1 bytes at offset 0xe, input is 22 bytes"},
        {"RGB operands in the end marker", file_of(header(1, 1, 4), {0xfe, 1}),
         "qoi: need 1 bytes at offset 0x10, input is 24 bytes"},
        {"luma operand in the end marker", file_of(header(1, 1, 4), {0x80}),
         "qoi: need 1 bytes at offset 0xf, input is 23 bytes"},
        {"pixels missing", file_of(header(3, 1, 4), {0xc0}),
         "qoi: need 1 bytes at offset 0xf, input is 23 bytes"},
        {"63 pixels from one run", file_of(header(63, 1, 4), {0xfd}),
         "qoi: need 1 bytes at offset 0xf, input is 23 bytes"},
    };
    for (const auto& c : cases) {
        auto r = vantrel::qoi_decode(c.file);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(to_string(r.error()), c.message) << c.name;
    }
}

// Found by fuzzing: 1 GiB was set aside (and cleared) for the picture before its chunks were
// read. A byte gives at most 62 pixels, so the size fails at once, as its decoding would.
#ifndef _WIN32
TEST(Qoi, ASizeTheChunksCannotFillFailsBeforeThePictureIsSetAside) {
    const Bytes file = file_of(header(16384, 16384, 4), {0xfd});
    rusage before{}, after{};
    // ru_maxrss is the peak of the whole process and does not fall again, so the difference shows
    // how far the decode pushed it up.
    getrusage(RUSAGE_SELF, &before);
    auto r = vantrel::qoi_decode(file);
    getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(r);
    EXPECT_EQ(to_string(r.error()), "qoi: need 1 bytes at offset 0xf, input is 23 bytes");
    // 64 MiB leaves room for ordinary growth and is still far below the 1 GiB that the picture
    // would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak memory grew, in KiB";
}

#endif

TEST(Qoi, RunsStopAtTheLastPixelAndLaterBytesAreIgnored) {
    // A run of 62 over a 2x2 image, then a chunk that is never read; the end marker is not
    // compared.
    Bytes file = file_of(header(2, 2, 4), {0xfe, 9, 8, 7, 0xfd, 0xfe, 1, 1, 1});
    // Changes the last byte of the end marker, which must make no difference.
    file.back() = 0x55;
    auto img = vantrel::qoi_decode(file);
    ASSERT_TRUE(img) << to_string(img.error());
    // The RGB chunk sets the first pixel and leaves alpha at 255; the run then fills the other
    // three and its remaining 59 repeats are dropped.
    EXPECT_TRUE(img->pixels == (Bytes{9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255, 9, 8, 7, 255}));
    // One byte gives 62 pixels at most: the picture of one run.
    auto run = vantrel::qoi_decode(file_of(header(62, 1, 4), {0xfd}));
    ASSERT_TRUE(run) << to_string(run.error());
    // No pixel comes before this run, so it repeats the opaque black that decoding starts from.
    Bytes black;
    for (int i = 0; i < 62; ++i) black.insert(black.end(), {0, 0, 0, 255});
    EXPECT_EQ(run->pixels, black);
}

TEST(Qoi, PackPageNames) {
    struct Case {
        std::string_view file;
        std::uint32_t page;
        std::string name;
    };
    // The part after the last dot is dropped, so A.B.rom keeps its first dot and TEX stays whole.
    // Only ASCII letters are lowered: the two UTF-8 bytes c3 84 pass through while the X after
    // them changes. Page numbers are padded to two digits and grow to three when needed.
    const Case cases[] = {
        {"texRC.rom", 3, "texrc/page03.qoi"}, {"texRC.rom", 12, "texrc/page12.qoi"},
        {"texR1.rom", 0, "texr1/page00.qoi"}, {"TEX", 7, "tex/page07.qoi"},
        {"A.B.rom", 100, "a.b/page100.qoi"},  {"\xc3\x84X.rom", 1, "\xc3\x84x/page01.qoi"},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_page_name(c.file, c.page), c.name) << c.file;
}

}  // namespace
}  // namespace vantrel
