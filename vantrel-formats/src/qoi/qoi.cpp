/*
 * Decodes and encodes QOI pictures and builds the file names of pack pages. Pixels are held as
 * four bytes each, RGBA, in both directions, even when a header declares three channels. Decoder
 * and encoder both track the previous pixel and a 64-slot table of earlier colours, and each chunk
 * is expressed relative to that state, so a change to how one side updates it must be matched on
 * the other.
 */
#include "vantrel/formats/qoi.hpp"

#include "vantrel/formats/reader.hpp"

#include <array>

#include <fmt/format.h>

namespace vantrel {

namespace {

constexpr const char* kQoiWhat = "qoi";
// Magic, width, height, channels and colour space; the last byte, at offset 13, is not examined
// when decoding.
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kEndSize = 8;

constexpr std::uint8_t kOpIndex = 0x00;
constexpr std::uint8_t kOpDiff = 0x40;
constexpr std::uint8_t kOpLuma = 0x80;
constexpr std::uint8_t kOpRun = 0xc0;
constexpr std::uint8_t kOpRgb = 0xfe;
constexpr std::uint8_t kOpRgba = 0xff;
// The top two bits select the index, diff, luma or run chunk; the RGB and RGBA tags use all eight.
constexpr std::uint8_t kMaskTag = 0xc0;
// The longest run one chunk encodes (63 and 64 would be the RGB and RGBA tags).
constexpr std::size_t kQoiMaxRun = 62;

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Pixel&) const = default;
};

// The slot formula is part of the format and must not change. Opaque black gives 255 * 11 = 2805,
// and 2805 % 64 = 53.
unsigned hash(const Pixel& p) { return (p.r * 3u + p.g * 5u + p.b * 7u + p.a * 11u) % 64u; }

// Differences of the encoder wrap at 8 bits, as the format's decoder adds them back.
int wrapped_diff(std::uint8_t a, std::uint8_t b) {
    // Going from 254 to 2 is -252, which becomes 4 in 8 bits; going from 2 to 254 becomes -4.
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(a - b));
}

}  // namespace

// Either the complete picture is returned or an error; a stream that ends early never yields
// partial pixels.
std::expected<QoiImage, FormatError> qoi_decode(std::span<const std::uint8_t> bytes) {
    const std::size_t len = bytes.size();
    if (len < kHeaderSize + kEndSize)
        return std::unexpected(FormatError::truncated(kQoiWhat, 0, kHeaderSize + kEndSize, len));
    const std::uint8_t* h = bytes.data();
    if (h[0] != 'q' || h[1] != 'o' || h[2] != 'i' || h[3] != 'f')
        return std::unexpected(FormatError::bad_magic(kQoiWhat, h, 4));
    const std::uint32_t width = load_be32(h + 4);
    const std::uint32_t height = load_be32(h + 8);
    if (width == 0 || height == 0 || width > kQoiMaxSide || height > kQoiMaxSide)
        return std::unexpected(
            FormatError::invalid(kQoiWhat, fmt::format("size {}\u00d7{}", width, height)));
    const std::uint8_t channels = h[12];
    if (channels != 3 && channels != 4)
        return std::unexpected(FormatError::invalid(kQoiWhat, fmt::format("{} channels", channels)));

    // The last 8 bytes are taken as the end marker without being compared with it.
    const std::size_t end = len - kEndSize;
    const auto truncated = [&] { return FormatError::truncated(kQoiWhat, end, 1, len); };
    // No chunk gives more than 62 pixels a byte (a run): a stream too short for the header's
    // size fails here, as its decoding would, before the picture's memory is set aside.
    const std::size_t total = static_cast<std::size_t>(width) * height;
    // A 100x100 picture has 10000 pixels and so needs at least 162 chunk bytes, as 161 * 62 is
    // only 9982.
    if (total > kQoiMaxRun * (end - kHeaderSize)) return std::unexpected(truncated());

    QoiImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(total * 4);
    std::array<Pixel, 64> index{};
    // The pixel before the first is opaque black, so a stream may open with a run or a difference.
    Pixel px;
    std::size_t pos = kHeaderSize;
    std::size_t written = 0;
    std::uint8_t* out = image.pixels.data();
    // Decoding stops once the picture is full; chunk bytes left before the end marker are ignored.
    while (written < total) {
        if (pos >= end) return std::unexpected(truncated());
        const std::uint8_t b1 = bytes[pos++];
        std::size_t run = 1;
        // The two full-byte tags must be tested first, since their top bits equal the run tag.
        if (b1 == kOpRgb) {
            if (end - pos < 3) return std::unexpected(truncated());
            px.r = bytes[pos];
            px.g = bytes[pos + 1];
            px.b = bytes[pos + 2];
            pos += 3;
        } else if (b1 == kOpRgba) {
            if (end - pos < 4) return std::unexpected(truncated());
            px.r = bytes[pos];
            px.g = bytes[pos + 1];
            px.b = bytes[pos + 2];
            px.a = bytes[pos + 3];
            pos += 4;
        } else if ((b1 & kMaskTag) == kOpIndex) {
            // The index tag is 0, so the byte itself is the slot, 0 to 63.
            px = index[b1];
        } else if ((b1 & kMaskTag) == kOpDiff) {
            // Each 2-bit field holds the difference plus 2, covering -2 to 1. The cast wraps the
            // sum, so 0 with a difference of -2 gives 254.
            px.r = static_cast<std::uint8_t>(px.r + ((b1 >> 4) & 3) - 2);
            px.g = static_cast<std::uint8_t>(px.g + ((b1 >> 2) & 3) - 2);
            px.b = static_cast<std::uint8_t>(px.b + (b1 & 3) - 2);
        } else if ((b1 & kMaskTag) == kOpLuma) {
            if (end - pos < 1) return std::unexpected(truncated());
            const std::uint8_t b2 = bytes[pos++];
            // Green moves by -32 to 31, while red and blue are stored relative to green's move.
            // Bytes 0xA5 0x6B give green +5, red 5 - 8 + 6 = +3 and blue 5 - 8 + 11 = +8.
            const int vg = (b1 & 0x3f) - 32;
            px.r = static_cast<std::uint8_t>(px.r + vg - 8 + ((b2 >> 4) & 0x0f));
            px.g = static_cast<std::uint8_t>(px.g + vg);
            px.b = static_cast<std::uint8_t>(px.b + vg - 8 + (b2 & 0x0f));
        } else {
            // The stored value is the length less one: 0xC0 repeats the pixel once, 0xFD 62 times.
            run = (b1 & 0x3f) + 1u;
            // A run reaching past the last pixel is cut, which keeps the writes below inside the
            // buffer.
            if (run > total - written) run = total - written;
        }
        index[hash(px)] = px;
        for (std::size_t i = 0; i < run; ++i, ++written) {
            out[written * 4] = px.r;
            out[written * 4 + 1] = px.g;
            out[written * 4 + 2] = px.b;
            out[written * 4 + 3] = px.a;
        }
    }
    return image;
}

// Tries the chunk kinds from cheap to costly: run, index and diff take one byte, luma two, RGB
// four and RGBA five. The pixels must number width * height, as the header is written from those
// fields and the chunks from the pixel data.
std::vector<std::uint8_t> qoi_encode(const QoiImage& image) {
    std::vector<std::uint8_t> out;
    out.reserve(image.pixels.size() / 2 + kHeaderSize + kEndSize);
    out.insert(out.end(), {'q', 'o', 'i', 'f'});
    append_be32(out, image.width);
    append_be32(out, image.height);
    // Four channels, then 0 for the colour space, sRGB with linear alpha.
    out.push_back(4);
    out.push_back(0);

    std::array<Pixel, 64> index{};
    Pixel prev;
    unsigned run = 0;
    const std::size_t count = image.pixels.size() / 4;
    const std::uint8_t* in = image.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        const Pixel px{in[i * 4], in[i * 4 + 1], in[i * 4 + 2], in[i * 4 + 3]};
        if (px == prev) {
            ++run;
            // A run is also written at the last pixel, since no later pixel would flush it.
            if (run == kQoiMaxRun || i + 1 == count) {
                out.push_back(static_cast<std::uint8_t>(kOpRun | (run - 1)));
                run = 0;
            }
            continue;
        }
        // The pending run precedes this pixel, so it must be written before this pixel's chunk.
        if (run > 0) {
            out.push_back(static_cast<std::uint8_t>(kOpRun | (run - 1)));
            run = 0;
        }
        const unsigned slot = hash(px);
        // Different colours can share a slot, so the whole pixel is compared, not just the hash.
        if (index[slot] == px) {
            out.push_back(static_cast<std::uint8_t>(kOpIndex | slot));
        } else {
            index[slot] = px;
            // Of the literal and difference chunks only RGBA carries alpha, so the shorter ones
            // need it unchanged.
            if (px.a == prev.a) {
                const int vr = wrapped_diff(px.r, prev.r);
                const int vg = wrapped_diff(px.g, prev.g);
                const int vb = wrapped_diff(px.b, prev.b);
                // Taken from the wrapped differences. With red +3, green +5 and blue +8 these are
                // -2 and 3, which fit the luma chunk and give 0xA5 0x6B.
                const int vg_r = vr - vg;
                const int vg_b = vb - vg;
                if (vr >= -2 && vr <= 1 && vg >= -2 && vg <= 1 && vb >= -2 && vb <= 1) {
                    out.push_back(static_cast<std::uint8_t>(kOpDiff | ((vr + 2) << 4) |
                                                            ((vg + 2) << 2) | (vb + 2)));
                } else if (vg >= -32 && vg <= 31 && vg_r >= -8 && vg_r <= 7 && vg_b >= -8 &&
                           vg_b <= 7) {
                    out.push_back(static_cast<std::uint8_t>(kOpLuma | (vg + 32)));
                    out.push_back(static_cast<std::uint8_t>(((vg_r + 8) << 4) | (vg_b + 8)));
                } else {
                    out.insert(out.end(), {kOpRgb, px.r, px.g, px.b});
                }
            } else {
                out.insert(out.end(), {kOpRgba, px.r, px.g, px.b, px.a});
            }
        }
        prev = px;
    }
    // The end marker is seven zero bytes and a one.
    out.insert(out.end(), {0, 0, 0, 0, 0, 0, 0, 1});
    return out;
}

// Drops what follows the last dot and lowers ASCII letters only: "Pack.Old.DAT" with page 3 gives
// "pack.old/page03.qoi". Pages from 100 up simply take more digits.
std::string pack_page_name(std::string_view file_name, std::uint32_t page) {
    const auto dot = file_name.rfind('.');
    std::string stem(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fmt::format("{}/page{:02}.qoi", stem, page);
}

}  // namespace vantrel
