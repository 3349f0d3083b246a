/*
 * Checks the way from icon resources in an executable to RGBA pixels. The first tests decode
 * single images, which are either DIBs built field by field or PNG data that is handed on
 * undecoded. The next ones read an icon group, match its entries to image resources and pick the
 * best bitmap, and then read_icons does all of this on a whole PE file. The last test builds a
 * real executable with outside tools and compares the decoded pixels with those icotool extracts.
 * Decoded pixels are R, G, B, A with the top row first, whatever order the DIB stores.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "vantrel/formats/icon.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/dib.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/resource_dir.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::DibImage;
using testkit::dib_stride;
using Rgba = std::array<std::uint8_t, 4>;

// Unwraps a decode that is expected to give a bitmap. On an error or a PNG it records a test
// failure and returns an empty bitmap.
IconBitmap decode_bitmap(const Bytes& bytes) {
    auto got = decode_icon_image(bytes);
    EXPECT_TRUE(got) << got.error().message();
    // The early return is written out because gtest's ASSERT macros work only in functions that
    // return void.
    if (!got) return {};
    EXPECT_TRUE(std::holds_alternative<IconBitmap>(*got));
    if (!std::holds_alternative<IconBitmap>(*got)) return {};
    return std::get<IconBitmap>(*got);
}

// Finds the pixel's four bytes at (y * width + x) * 4; in an image 3 wide, pixel (2, 1) starts at
// byte 20. There is no bounds check, so x and y must lie inside the bitmap.
Rgba pixel(const IconBitmap& b, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * b.width + x) * 4;
    return {b.rgba[i], b.rgba[i + 1], b.rgba[i + 2], b.rgba[i + 3]};
}

// Returns the message of a decode that should fail. An unexpected success gives "decoded", which
// matches no expected message, so the caller's comparison fails without error() being called on a
// value.
std::string dib_error(const Bytes& bytes) {
    auto got = decode_icon_image(bytes);
    if (got) return "decoded";
    EXPECT_EQ(got.error().what(), "icon DIB");
    return got.error().message();
}

// A 24-bit image whose stored row r holds the value r in its first pixel's red byte.
DibImage numbered_rows(std::int32_t width, std::int32_t height) {
    DibImage s;
    s.width = width;
    s.height = height;
    s.bit_count = 24;
    // The height field counts the colour rows and the mask rows together, hence the half. It is
    // widened to 64 bits first, because the magnitude of INT32_MIN does not fit in 32. At least
    // one row is kept, so a height of 1 or -1 still gives a row: 7 gives 3, 1 gives 1.
    const std::size_t rows = std::max<std::int64_t>(std::abs(std::int64_t{height}) / 2, 1);
    const std::size_t stride = dib_stride(width, 24);
    s.colour_rows.assign(stride * rows, 0);
    // Byte 2 is red because pixels are stored as B, G, R. With at most 256 rows the row number
    // still fits in the byte.
    for (std::size_t r = 0; r < rows; ++r) s.colour_rows[r * stride + 2] = static_cast<std::uint8_t>(r);
    return s;
}

// Pins the order of the checks as well as their messages. A header size of 12 is refused before
// the width is read, and an image may be at most 256 wide with a height field of at most 512
// either way.
TEST(IconDib, HeaderFailures) {
    struct Case { const char* name; Bytes bytes; std::string message; };
    // Writes the size field and fills up with zeros to len bytes, so len must be at least 4. The
    // 34-byte case has width 0, yet the short read is what gets reported: the header fields are
    // read before the size is judged.
    auto header = [](std::uint32_t size, std::size_t len) {
        ByteWriter w;
        w.u32(size).zeros(len - 4);
        return w.take();
    };
    // 16 pixels of 3 bytes make 48 bytes a row, and 16 rows make 768. With the 40-byte header that
    // is 808 bytes, so dropping one gives the 807 in the message below.
    DibImage bad = numbered_rows(16, 32);
    // Each case changes its own copy of the valid image, so no change leaks into the next one.
    auto with = [&](auto change) {
        DibImage s = bad;
        change(s);
        return testkit::build_dib(s);
    };
    // The cases with few bits set no palette, so the bytes of colour_rows lie where the colour
    // table is read. An entry takes 4 bytes: 2 bits ask for 4 entries or 16 bytes, 0 bits for one
    // entry, and 300 used colours at 8 bits are capped at 256 entries or 1024 bytes.
    const Case cases[] = {
        {"3 bytes", {40, 0, 0}, "icon DIB: need 4 bytes at offset 0x0, input is 3 bytes"},
        {"6 bytes", header(40, 6), "icon DIB: need 4 bytes at offset 0x4, input is 6 bytes"},
        {"old core header", header(12, 6), "icon DIB: header size 12"},
        {"14 bytes", header(40, 14), "icon DIB: need 2 bytes at offset 0xe, input is 14 bytes"},
        {"no colours-used field", header(40, 34),
         "icon DIB: need 4 bytes at offset 0x20, input is 34 bytes"},
        {"width 0", with([](DibImage& s) { s.width = 0; s.height = 64; }), "icon DIB: size 0x64"},
        {"width 257", with([](DibImage& s) { s.width = 257; s.height = 64; }),
         "icon DIB: size 257x64"},
        {"width -1", with([](DibImage& s) { s.width = -1; s.height = 64; }),
         "icon DIB: size -1x64"},
        {"height 0", with([](DibImage& s) { s.height = 0; }), "icon DIB: size 16x0"},
        {"height -600", with([](DibImage& s) { s.height = -600; }), "icon DIB: size 16x-600"},
        {"height 513", with([](DibImage& s) { s.height = 513; }), "icon DIB: size 16x513"},
        // Its magnitude does not fit in 32 bits.
        {"height INT32_MIN", with([](DibImage& s) { s.height = INT32_MIN; }),
         "icon DIB: size 16x-2147483648"},
        {"bit fields with 24 bits", with([](DibImage& s) { s.compression = 3; }),
         "icon DIB: compression 3"},
        {"run-length compression", with([](DibImage& s) { s.compression = 1; }),
         "icon DIB: compression 1"},
        {"colour rows one byte short",
         [&] { Bytes b = testkit::build_dib(bad); b.pop_back(); return b; }(),
         "icon DIB: need 768 bytes at offset 0x28, input is 807 bytes"},
        // The colour table is read before the bit count is refused.
        {"2 bits, short table", with([](DibImage& s) { s.bit_count = 2; s.colour_rows.resize(15); }),
         "icon DIB: need 16 bytes at offset 0x28, input is 55 bytes"},
        {"2 bits", with([](DibImage& s) { s.bit_count = 2; }), "icon DIB: 2 bpp"},
        {"0 bits, short table", with([](DibImage& s) { s.bit_count = 0; s.colour_rows.resize(3); }),
         "icon DIB: need 4 bytes at offset 0x28, input is 43 bytes"},
        {"0 bits", with([](DibImage& s) { s.bit_count = 0; }), "icon DIB: 0 bpp"},
        {"12 bits", with([](DibImage& s) { s.bit_count = 12; }), "icon DIB: 12 bpp"},
        {"8 bits, 300 colours used: 256 entries",
         with([](DibImage& s) { s.bit_count = 8; s.colours_used = 300; s.colour_rows.resize(1023); }),
         "icon DIB: need 1024 bytes at offset 0x28, input is 1063 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(dib_error(c.bytes), c.message) << c.name;
}

// A positive height means that the bottom row is stored first, a negative one that the top row is.
// Odd heights are halved downwards, 7 to 3, but never below one row.
TEST(IconDib, RowOrderAndSizes) {
    struct Case { std::int32_t width, height; std::uint32_t rows; bool bottom_up; };
    const Case cases[] = {
        {16, 64, 32, true}, {16, -64, 32, false}, {3, 1, 1, true}, {3, -1, 1, false},
        {256, 512, 256, true}, {1, 7, 3, true}, {5, -512, 256, false},
    };
    for (const auto& c : cases) {
        const IconBitmap b = decode_bitmap(testkit::build_dib(numbered_rows(c.width, c.height)));
        // The size is asserted before any pixel is looked up, since pixel() trusts width and
        // height for its index.
        ASSERT_EQ(b.width, static_cast<std::uint32_t>(c.width));
        ASSERT_EQ(b.height, c.rows) << c.height;
        EXPECT_EQ(b.bit_count, 24);
        EXPECT_EQ(b.rgba.size(), std::size_t{b.width} * b.height * 4);
        for (std::uint32_t y = 0; y < c.rows; ++y) {
            // In a bottom-up image of 32 rows, the top row of the result must carry the number 31,
            // the last one stored.
            const std::uint32_t stored = c.bottom_up ? c.rows - 1 - y : y;
            ASSERT_EQ(pixel(b, 0, y), (Rgba{static_cast<std::uint8_t>(stored), 0, 0, 255}))
                << c.height << " row " << y;
        }
    }
}

// Each block builds an image of a single row, as a height of 2 or -2 covers one colour row and one
// mask row. No mask is given, so the formats without alpha must come out with alpha 255.
TEST(IconDib, PixelFormats) {
    // 1 bit, 3 pixels a row: most significant bit first.
    {
        DibImage s;
        s.width = 3;
        s.height = -2;
        s.bit_count = 1;
        s.palette = {{10, 20, 30}, {200, 100, 50}};
        // The top three bits 1, 0, 1 are the palette indices. The remaining bits and the three
        // zero bytes only pad the row to 4 bytes.
        s.colour_rows = {0b10100000, 0, 0, 0};
        const IconBitmap b = decode_bitmap(testkit::build_dib(s));
        EXPECT_EQ(pixel(b, 0, 0), (Rgba{200, 100, 50, 255}));
        EXPECT_EQ(pixel(b, 1, 0), (Rgba{10, 20, 30, 255}));
        EXPECT_EQ(pixel(b, 2, 0), (Rgba{200, 100, 50, 255}));
    }
    // 4 bits with 3 colours used: indices 3 to 15 are black.
    {
        DibImage s;
        s.width = 4;
        s.height = -2;
        s.bit_count = 4;
        s.colours_used = 3;
        s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        // The nibbles are the indices 2, 1, 3 and 15. The last two lie beyond the three stored
        // colours and must give opaque black.
        s.colour_rows = {0x21, 0x3F, 0, 0};
        const IconBitmap b = decode_bitmap(testkit::build_dib(s));
        EXPECT_EQ(pixel(b, 0, 0), (Rgba{7, 8, 9, 255}));  // high nibble first
        EXPECT_EQ(pixel(b, 1, 0), (Rgba{4, 5, 6, 255}));
        EXPECT_EQ(pixel(b, 2, 0), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(pixel(b, 3, 0), (Rgba{0, 0, 0, 255}));
    }
    // 8 bits with 300 colours used reads 256 entries and then the rows.
    {
        DibImage s;
        s.width = 2;
        s.height = 2;
        s.bit_count = 8;
        // The cap must also hold for where the rows start. If 300 entries were skipped, the pixels
        // would be looked for 44 * 4 = 176 bytes too late.
        s.colours_used = 300;
        // Entry i is (i, 0, 255 - i), so a decoded colour tells which index was used: 0 is pure
        // blue and 255 pure red.
        for (int i = 0; i < 256; ++i)
            s.palette.push_back({static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(255 - i)});
        s.colour_rows = {0, 255, 0, 0};
        const IconBitmap b = decode_bitmap(testkit::build_dib(s));
        EXPECT_EQ(pixel(b, 0, 0), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(pixel(b, 1, 0), (Rgba{255, 0, 0, 255}));
    }
    // 16 bits: 5-bit channels widened, bit 15 ignored.
    {
        DibImage s;
        s.width = 4;
        s.height = 2;
        s.bit_count = 16;
        ByteWriter rows;
        // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. A full channel of 31 must
        // widen to 255, where a plain shift by 3 would stop at 248, and a channel of 1 must give
        // 8. The last word is 0x0021, so blue and green are both 1.
        rows.u16(0x7FFF).u16(0x8000).u16(0x7C00).u16(0x0001 | 0x0020);
        s.colour_rows = rows.take();
        const IconBitmap b = decode_bitmap(testkit::build_dib(s));
        EXPECT_EQ(pixel(b, 0, 0), (Rgba{255, 255, 255, 255}));
        EXPECT_EQ(pixel(b, 1, 0), (Rgba{0, 0, 0, 255}));
        EXPECT_EQ(pixel(b, 2, 0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(pixel(b, 3, 0), (Rgba{0, 8, 8, 255}));
    }
    // 24 bits: B, G, R in the file.
    {
        DibImage s;
        s.width = 1;
        s.height = 2;
        s.bit_count = 24;
        // One pixel takes 3 bytes, and the fourth byte pads the row.
        s.colour_rows = {1, 2, 3, 0};
        EXPECT_EQ(pixel(decode_bitmap(testkit::build_dib(s)), 0, 0), (Rgba{3, 2, 1, 255}));
    }
    // 32 bits with bit fields: the masks are skipped, the pixels follow them.
    {
        DibImage s;
        s.width = 1;
        s.height = 2;
        s.bit_count = 32;
        // Compression 3 is accepted at 32 bits, while HeaderFailures has it refused at 24. The
        // alpha of 4 must come through unchanged.
        s.compression = 3;
        s.colour_rows = {1, 2, 3, 4};
        const IconBitmap b = decode_bitmap(testkit::build_dib(s));
        EXPECT_EQ(pixel(b, 0, 0), (Rgba{3, 2, 1, 4}));
    }
    // A longer header moves the pixels with it.
    {
        DibImage s;
        // The pixels must be looked for after 124 bytes here, not at a fixed offset of 40.
        s.header_size = 124;
        s.width = 1;
        s.height = 2;
        s.bit_count = 24;
        s.colour_rows = {9, 8, 7, 0};
        EXPECT_EQ(pixel(decode_bitmap(testkit::build_dib(s)), 0, 0), (Rgba{7, 8, 9, 255}));
    }
}

// 32-bit and 8-bit 2×2 images with an optional mask that hides pixel (1, 0) of the top row.
DibImage two_by_two(std::uint16_t bits, std::array<std::uint8_t, 4> alphas, bool mask) {
    DibImage s;
    s.width = 2;
    s.height = -4;  // top-down, so stored row 0 is the top row
    s.bit_count = bits;
    if (bits == 32) {
        ByteWriter rows;
        // Stored as B, G, R, A, this decodes to (30, 20, 10, a). The alphas run from left to
        // right, top row first.
        for (std::uint8_t a : alphas) rows.u8(10).u8(20).u8(30).u8(a);
        s.colour_rows = rows.take();
    } else {
        // The single palette entry has the same colour as the 32-bit pixels, and all indices are
        // 0, so both depths share the expected values. The alphas argument plays no part here.
        s.palette = {{30, 20, 10}};
        s.colours_used = 1;
        s.colour_rows = {0, 0, 0, 0, 0, 0, 0, 0};
    }
    // The mask has one bit per pixel, leftmost in the highest bit, and rows padded to 4 bytes. A
    // set bit hides its pixel, so 0b01000000 hides x = 1.
    if (mask) s.mask_rows = {0b01000000, 0, 0, 0, 0, 0, 0, 0};
    return s;
}

// In a 32-bit image a single nonzero alpha byte makes the alpha channel decide and the mask is
// ignored. If all alphas are 0, the mask decides, and without a mask everything is opaque. A mask
// that is cut short counts as none rather than as an error. Hidden pixels lose their colour too
// and become all zero.
TEST(IconDib, Transparency) {
    const Rgba opaque{30, 20, 10, 255};
    const Rgba clear{0, 0, 0, 0};
    struct Case { const char* name; DibImage dib; std::array<Rgba, 4> want; };
    // The case with alpha 255 is the one that proves the mask is ignored: pixel (1, 0) is masked
    // and stays opaque. In the case before it, that pixel has alpha 0 and would be clear either
    // way.
    const Case cases[] = {
        {"32 bits, alpha all 0, no mask: opaque", two_by_two(32, {0, 0, 0, 0}, false),
         {opaque, opaque, opaque, opaque}},
        {"32 bits, alpha all 0, mask: masked", two_by_two(32, {0, 0, 0, 0}, true),
         {opaque, clear, opaque, opaque}},
        {"32 bits, one alpha byte: alpha rules and the mask is ignored",
         two_by_two(32, {0, 0, 128, 0}, true),
         {clear, clear, Rgba{30, 20, 10, 128}, clear}},
        {"32 bits, alpha 255 and a mask", two_by_two(32, {255, 255, 255, 255}, true),
         {opaque, opaque, opaque, opaque}},
        {"8 bits with a mask", two_by_two(8, {}, true), {opaque, clear, opaque, opaque}},
        {"8 bits, mask one byte short: no mask",
         [] { DibImage s = two_by_two(8, {}, true); s.mask_rows.pop_back(); return s; }(),
         {opaque, opaque, opaque, opaque}},
    };
    for (const auto& c : cases) {
        const IconBitmap b = decode_bitmap(testkit::build_dib(c.dib));
        ASSERT_EQ(b.height, 2u) << c.name;
        // Expected pixels are listed row by row, so i = 2 is x = 0, y = 1.
        for (std::uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(pixel(b, i % 2, i / 2), c.want[i]) << c.name << " pixel " << i;
    }
}

TEST(IconDib, PngPassesThrough) {
    // The eight signature bytes decide alone. The two bytes behind them are no valid PNG chunk,
    // and the data is still passed on.
    const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0xDE, 0xAD};
    auto got = decode_icon_image(png);
    ASSERT_TRUE(got);
    ASSERT_TRUE(std::holds_alternative<IconPng>(*got));
    // Equal pointers show that the result refers to the input bytes and holds no copy, so the
    // input must outlive it.
    EXPECT_EQ(std::get<IconPng>(*got).data.data(), png.data());
    EXPECT_EQ(std::get<IconPng>(*got).data.size(), png.size());
    // Seven bytes of the signature are no PNG: they are read as a DIB header.
    const Bytes seven(png.begin(), png.begin() + 7);
    // The first four bytes, taken as a header size, are far above 40 and pass. The width at offset
    // 4 then needs a fourth byte that is not there.
    EXPECT_EQ(dib_error(seven), "icon DIB: need 4 bytes at offset 0x4, input is 7 bytes");
}

// Writes the 6-byte group header and 14 bytes per entry. Width and height are cut to one byte
// each, so 256 would be stored as 0.
Bytes group_bytes(const std::vector<IconGroupEntry>& entries, std::uint16_t type = 1) {
    ByteWriter w;
    w.u16(0).u16(type).u16(static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries)
        w.u8(static_cast<std::uint8_t>(e.width)).u8(static_cast<std::uint8_t>(e.height))
            .u8(e.colour_count).u8(0).u16(e.planes).u16(e.bit_count).u32(e.size).u16(e.id);
    return w.take();
}

TEST(IconGroup, Entries) {
    const std::vector<IconGroupEntry> entries = {{32, 16, 0, 1, 32, 4264, 1},
                                                 {0, 0, 16, 1, 4, 296, 7}};
    auto got = read_icon_group(group_bytes(entries));
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], entries[0]);
    // A stored width or height of 0 stands for 256, so this entry differs from the one that was
    // written.
    EXPECT_EQ((*got)[1], (IconGroupEntry{256, 256, 16, 1, 4, 296, 7}));

    struct Case { Bytes bytes; std::string message; };
    Bytes cut = group_bytes(entries);
    // Keeps the header, the first entry and 12 of the second entry's 14 bytes. Only its id is
    // missing, which is the read at 6 + 14 + 12 = 0x20.
    cut.resize(6 + 14 + 12);
    // The first case has no count field and still gets the type message, so the type is judged
    // before the count is read.
    const Case cases[] = {
        {{0, 0, 2, 0}, "icon group: not a GRPICONDIR"},
        {{1, 0, 1, 0, 0, 0}, "icon group: not a GRPICONDIR"},
        {{0, 0, 1, 0, 1}, "icon group: need 2 bytes at offset 0x4, input is 5 bytes"},
        {{0}, "icon group: need 2 bytes at offset 0x0, input is 1 bytes"},
        {cut, "icon group: need 2 bytes at offset 0x20, input is 32 bytes"},
    };
    for (const auto& c : cases) {
        auto bad = read_icon_group(c.bytes);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message(), c.message);
    }
    // A group with a count of 0 is valid and gives an empty list, not an error.
    auto empty = read_icon_group(Bytes{0, 0, 1, 0, 0, 0});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(IconGroup, CollectsImagesByNumber) {
    const Bytes dib = [] {
        DibImage s;
        s.width = 1;
        s.height = 2;
        s.bit_count = 24;
        s.colour_rows = {1, 2, 3, 0};
        return testkit::build_dib(s);
    }();
    const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // Too short for any image, so decoding it by mistake would turn a passing case into an error.
    const Bytes broken = {1, 2, 3};
    const Resource group{NameOrId::id(14), NameOrId::name("MAINICON"), 1033, {}};
    // The PNG for number 2 stands before the DIB for number 1, so the result has to follow the
    // order of the entries, not of the resources. Where two resources share type and number, the
    // first in the list is used, whatever its language. The broken image number 9 does no harm
    // until an entry names it.
    const std::vector<Resource> all = {
        group,
        {NameOrId::id(3), NameOrId::id(2), 1033, png},
        {NameOrId::name("3"), NameOrId::id(1), 0, broken},  // a named type is no RT_ICON
        {NameOrId::id(3), NameOrId::id(1), 1041, dib},
        {NameOrId::id(3), NameOrId::id(1), 1033, broken},   // a later language is not used
        {NameOrId::id(3), NameOrId::id(9), 0, broken},
    };
    // The size field is 0 in both entries although the resources hold data, so the images are not
    // cut to that size.
    const IconGroupEntry first{1, 1, 0, 1, 24, 0, 1}, second{16, 16, 0, 1, 32, 0, 2};
    auto got = collect_icon_images(group, {first, second}, all);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0].group, NameOrId::name("MAINICON"));
    EXPECT_EQ((*got)[0].entry, first);
    ASSERT_TRUE(std::holds_alternative<IconBitmap>((*got)[0].image));
    EXPECT_EQ(std::get<IconBitmap>((*got)[0].image).rgba, (Bytes{3, 2, 1, 255}));
    ASSERT_TRUE(std::holds_alternative<IconPng>((*got)[1].image));

    // One missing image fails the whole call; the good first entry is not returned on its own.
    const IconGroupEntry missing{16, 16, 0, 1, 32, 0, 42};
    auto fails = collect_icon_images(group, {first, missing}, all);
    ASSERT_FALSE(fails);
    EXPECT_EQ(fails.error().message(), "icon group: RT_ICON #42 missing");
    // A decoding error reaches the caller with the decoder's own message, not wrapped in a group
    // message.
    const IconGroupEntry damaged{16, 16, 0, 1, 32, 0, 9};
    EXPECT_EQ(collect_icon_images(group, {damaged}, all).error().message(),
              "icon DIB: need 4 bytes at offset 0x0, input is 3 bytes");
}

// Makes an image for the ranking test only. The pixel buffer holds a single tag byte instead of w
// * h * 4 bytes, so it must not be passed to pixel().
IconImage bitmap_image(std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint8_t tag) {
    IconBitmap b;
    b.width = w;
    b.height = h;
    b.bit_count = bits;
    b.rgba = {tag};
    return {NameOrId::id(1), {}, b};
}

// Null becomes 0xFF, so no test image may use 0xFF as its tag.
std::uint8_t tag_of(const IconBitmap* b) { return b ? b->rgba[0] : 0xFF; }

// The largest pixel count wins, then the greater bit depth, then the later position. In the first
// list 48 * 48 = 2304 pixels at 8 bits beat 1024 at 32 bits, and of the two equal ones the second
// is taken. PNG images are passed over, so a list of nothing else gives null.
TEST(IconGroup, BestBitmap) {
    const Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const IconImage png_image{NameOrId::id(1), {}, IconPng{png}};
    const std::vector<IconImage> list = {png_image, bitmap_image(32, 32, 32, 1),
                                         bitmap_image(48, 48, 8, 2), bitmap_image(48, 48, 8, 3)};
    EXPECT_EQ(tag_of(best_icon_bitmap(list)), 3);
    // The 8-bit image comes later and still loses: position counts only when size and depth are
    // equal.
    const std::vector<IconImage> depth = {bitmap_image(32, 32, 32, 1), bitmap_image(32, 32, 8, 2)};
    EXPECT_EQ(tag_of(best_icon_bitmap(depth)), 1);
    // Pixels count before bits: 64 × 16 beats 16 × 32 at any depth.
    const std::vector<IconImage> area = {bitmap_image(64, 16, 4, 1), bitmap_image(16, 32, 32, 2)};
    EXPECT_EQ(tag_of(best_icon_bitmap(area)), 1);
    const std::vector<IconImage> pngs = {png_image, png_image};
    EXPECT_EQ(best_icon_bitmap(pngs), nullptr);
    EXPECT_EQ(best_icon_bitmap({}), nullptr);
}

TEST(Icons, NoIconGroupGivesNoImages) {
    // The only resource is an image of type 3 whose three bytes could not be decoded. Without a
    // group of type 14 nothing refers to it, so the result is an empty list and not an error. The
    // builder is given 0x10000 because resource data entries hold addresses relative to the image
    // base, and the directory below uses the same value.
    const Bytes rsrc = testkit::build_resource_section(
        {{std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{0}, Bytes{1, 2, 3}}}, 0x10000);
    const Bytes file = testkit::SynthPe()
                           .section(".rsrc", 0x410000, rsrc)
                           .resource_directory(0x10000, static_cast<std::uint32_t>(rsrc.size()))
                           .bytes();
    auto pe = PeImage::parse(file);
    ASSERT_TRUE(pe);
    auto got = read_icons(*pe);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->empty());
}

TEST(Icons, OnlyTheFirstGroupIsRead) {
    const Bytes dib = [] {
        DibImage s;
        s.width = 1;
        s.height = 2;
        s.bit_count = 24;
        s.colour_rows = {1, 2, 3, 0};
        return testkit::build_dib(s);
    }();
    // Puts group 5, which names image 1, before group 6 with the bytes under test.
    auto file_with = [&](Bytes second_group) {
        const Bytes rsrc = testkit::build_resource_section(
            {{std::uint16_t{14}, std::uint16_t{5}, std::uint16_t{0},
              group_bytes({{1, 1, 0, 1, 24, 0, 1}})},
             {std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{0}, dib},
             {std::uint16_t{14}, std::uint16_t{6}, std::uint16_t{0}, std::move(second_group)}},
            0x10000);
        return testkit::SynthPe()
            .section(".rsrc", 0x410000, rsrc)
            .resource_directory(0x10000, static_cast<std::uint32_t>(rsrc.size()))
            .bytes();
    };
    // A damaged second group is never read.
    const Bytes file = file_with(Bytes{9, 9});
    auto pe = PeImage::parse(file);
    ASSERT_TRUE(pe);
    auto got = read_icons(*pe);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    // The id shows which group was taken: 5 is the first in the directory.
    EXPECT_EQ((*got)[0].group, NameOrId::id(5));
    EXPECT_EQ(std::get<IconBitmap>((*got)[0].image).rgba, (Bytes{3, 2, 1, 255}));
}

// An icon made by icotool from pictures made by PIL, compiled into a real PE32 by windres and
// ld; what we decode must match what icotool extracts from the same icon file. They differ by
// design where alpha is 0 (we clear the colour), so colour is compared only where it is not.
TEST(Icons, RealExecutableAgreesWithIcotool) {
    const testkit::TempDir dir;
    const std::string d = dir.path().string();
    // Returns whether the command succeeded, so that the test can stop with ASSERT_TRUE, which a
    // lambda returning bool cannot use itself. Error output is merged into the captured text and
    // shown on failure. The status starts at -1, so a status that was never set counts as a
    // failure.
    auto run = [](const std::string& command) {
        int status = -1;
        const std::string out = testkit::run_command(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << out;
        return status == 0;
    };
    // Pictures: 32-bit with graded alpha, 16 colours, 24-bit and 8-bit with binary alpha,
    // two colours, and a 64-pixel one stored as PNG.
    const char* make_pictures =
        "import sys\n"
        "from PIL import Image\n"
        "d = sys.argv[1]\n"
        "def make(name, w, f):\n"
        "    im = Image.new('RGBA', (w, w))\n"
        "    for y in range(w):\n"
        "        for x in range(w):\n"
        "            im.putpixel((x, y), f(x, y))\n"
        "    im.save(d + '/' + name)\n"
        "cols = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (0, 0, 0, 0)]\n"
        "make('a.png', 16, lambda x, y: (x * 16, y * 16, (x * y) % 256, (x + y) * 8 % 256))\n"
        "make('b.png', 32, lambda x, y: cols[(x // 4 + y // 4) % 4])\n"
        "make('c.png', 24, lambda x, y: ((x * 37) % 256, (y * 53) % 256, (x * y) % 256,"
        " 255 if (x + y) % 5 else 0))\n"
        "make('d.png', 20, lambda x, y: ((x * 13) % 256, (y * 11) % 256, (x * y * 3) % 7 * 30,"
        " 255 if (x * y) % 3 else 0))\n"
        "make('e.png', 8, lambda x, y: (255, 255, 255, 255) if (x ^ y) & 1 else (0, 0, 0, 255))\n"
        "make('f.png', 64, lambda x, y: (10, 200, 30, 128))\n";
    testkit::require_python_module("PIL");
    testkit::write_file(dir / "make.py", testkit::ascii(make_pictures));
    ASSERT_TRUE(run("/usr/bin/python3 '" + d + "/make.py' '" + d + "'"));
    // The order of the pictures here fixes the order of the entries, and the want table below
    // relies on it. The -r option stores f.png as it is instead of converting it to a DIB.
    ASSERT_TRUE(run("icotool -c -o '" + d + "/t.ico' '" + d + "/a.png' '" + d + "/b.png' '" + d +
                    "/c.png' '" + d + "/d.png' '" + d + "/e.png' -r '" + d + "/f.png'"));
    // The 1 becomes the id of the icon group, which is checked for each image below.
    testkit::write_file(dir / "t.rc", testkit::ascii("1 ICON \"" + d + "/t.ico\"\n"));
    ASSERT_TRUE(run("i686-w64-mingw32-windres --preprocessor=cpp -i '" + d + "/t.rc' -o '" + d +
                    "/t.o'"));
    // The object file holds resources and no code, so there is no start symbol; --entry=0 gives
    // the linker an address instead.
    ASSERT_TRUE(run("i686-w64-mingw32-ld --entry=0 -o '" + d + "/t.exe' '" + d + "/t.o'"));
    std::filesystem::create_directory(dir / "x");
    ASSERT_TRUE(run("icotool -x -o '" + d + "/x' '" + d + "/t.ico'"));
    // icotool names its pictures t_<index>_<w>x<h>x<bits>.png; each becomes <index>.rgba.
    const char* to_rgba =
        "import sys, glob, os\n"
        "from PIL import Image\n"
        "for p in glob.glob(sys.argv[1] + '/t_*.png'):\n"
        "    index = os.path.basename(p).split('_')[1]\n"
        "    with open(sys.argv[1] + '/' + index + '.rgba', 'wb') as f:\n"
        "        f.write(Image.open(p).convert('RGBA').tobytes())\n";
    testkit::write_file(dir / "to_rgba.py", testkit::ascii(to_rgba));
    ASSERT_TRUE(run("/usr/bin/python3 '" + d + "/to_rgba.py' '" + d + "/x'"));

    const Bytes exe = testkit::read_file(dir / "t.exe");
    auto pe = PeImage::parse(exe);
    ASSERT_TRUE(pe) << pe.error().message();
    EXPECT_EQ(pe->image_base, 0x400000u);
    auto icons = read_icons(*pe);
    ASSERT_TRUE(icons) << icons.error().message();
    struct Want { std::uint32_t size; std::uint16_t bits; };
    // Listed in the order a.png to f.png, with the bit depth of each entry.
    const Want want[] = {{16, 32}, {32, 4}, {24, 24}, {20, 8}, {8, 1}, {64, 32}};
    ASSERT_EQ(icons->size(), std::size(want));
    for (std::size_t i = 0; i < icons->size(); ++i) {
        const IconImage& icon = (*icons)[i];
        EXPECT_EQ(icon.group, NameOrId::id(1));
        EXPECT_EQ(icon.entry.width, want[i].size) << i;
        EXPECT_EQ(icon.entry.height, want[i].size) << i;
        EXPECT_EQ(icon.entry.bit_count, want[i].bits) << i;
        // The raw PNG must come back byte for byte. It has no decoded pixels, so the comparison
        // below is skipped.
        if (i == 5) {
            ASSERT_TRUE(std::holds_alternative<IconPng>(icon.image));
            const auto png = std::get<IconPng>(icon.image).data;
            EXPECT_EQ(Bytes(png.begin(), png.end()), testkit::read_file(dir / "f.png"));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<IconBitmap>(icon.image)) << i;
        const IconBitmap& b = std::get<IconBitmap>(icon.image);
        EXPECT_EQ(b.width, want[i].size);
        EXPECT_EQ(b.height, want[i].size);
        EXPECT_EQ(b.bit_count, want[i].bits);
        // icotool counts its pictures from 1, while i starts at 0.
        const Bytes extracted = testkit::read_file(dir / ("x/" + std::to_string(i + 1) + ".rgba"));
        // Both buffers are walked with one index below, so their sizes must agree first.
        ASSERT_EQ(extracted.size(), b.rgba.size()) << i;
        // Differences are counted and reported once per icon, so a wrong decode does not print a
        // line for each pixel.
        std::size_t transparent = 0, mismatches = 0;
        for (std::size_t p = 0; p < b.rgba.size(); p += 4) {
            if (b.rgba[p + 3] != extracted[p + 3]) ++mismatches;
            // If only our alpha is 0, the line above has already counted the pixel, so skipping
            // its colour hides nothing.
            if (b.rgba[p + 3] == 0) {
                ++transparent;
                continue;
            }
            for (int c = 0; c < 3; ++c)
                if (b.rgba[p + c] != extracted[p + c]) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << "icon " << i;
        // Every picture but the opaque two-colour one has transparent pixels to compare.
        if (i != 4) {
            EXPECT_GT(transparent, 0u) << "icon " << i;
        }
    }
    // Of the five bitmaps the 32-pixel one is largest, and it must win with only 4 bits against
    // the 16-pixel one with 32.
    const IconBitmap* best = best_icon_bitmap(*icons);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->width, 32u);  // the PNG is passed over
}

}  // namespace
}  // namespace vantrel
