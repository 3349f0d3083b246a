/*
 * Writes and reads RGBA images in a run-length form: an 8-byte header with the magic and two
 * 16-bit little-endian sides, then packets until the pixel count is reached. A control byte below
 * 128 announces 1 to 128 literal pixels, and one from 128 up repeats the next pixel 2 to 129
 * times. The writer aborts on a picture it cannot store, while the reader returns an error for bad
 * input. Colour under zero alpha is not kept, so such pixels read back as four zeros.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vantrel/formats/reader.hpp"
#include "vantrel/image/rgba.hpp"

namespace vantrel::image {
namespace {

constexpr std::uint8_t magic[4] = {'V', 'T', 'P', 'K'};
constexpr std::size_t header_size = 8;
constexpr std::size_t max_literal = 128;
constexpr std::size_t max_run = 129;
// Control byte of a run of n pixels: the shortest run, 2, is coded 128.
constexpr std::size_t run_bias = 126;

[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "write_packed_rgba: %s\n", why.c_str());
    std::abort();
}

using Pixel = std::array<std::uint8_t, 4>;

// Cuts the waiting pixels into packets of at most 128 and empties the list: 300 pixels become
// packets of 128, 128 and 44 with control bytes 127, 127 and 43. An empty list writes nothing.
void flush_literals(std::vector<std::uint8_t>& out, std::vector<Pixel>& pending) {
    for (std::size_t at = 0; at < pending.size(); at += max_literal) {
        const std::size_t n = std::min(max_literal, pending.size() - at);
        out.push_back(static_cast<std::uint8_t>(n - 1));
        for (std::size_t k = 0; k < n; ++k) out.insert(out.end(), pending[at + k].begin(), pending[at + k].end());
    }
    pending.clear();
}

}  // namespace

// Visit needs an overload for every alternative of v_, so a new kind of error does not compile
// until it has a text.
std::string PackedRgbaError::message() const {
    struct Visit {
        std::string operator()(const BadHeader&) const {
            return "not a packed RGBA image (bad magic or short header)";
        }
        std::string operator()(const Short& s) const {
            return fmt::format("packed RGBA image ends early: {} of {} pixels", s.decoded, s.expected);
        }
        std::string operator()(const Trailing& t) const {
            return fmt::format("packed RGBA image has {} bytes after its last pixel", t.bytes);
        }
    };
    return std::visit(Visit{}, v_);
}

std::string to_string(const PackedRgbaError& e) { return e.message(); }

std::vector<std::uint8_t> write_packed_rgba(const RgbaImage& picture) {
    if (picture.width > packed_rgba_max_side || picture.height > packed_rgba_max_side)
        refuse(fmt::format("{}x{} does not fit the format's 16-bit sides", picture.width, picture.height));
    // Counted in 64 bits because the byte size, four times the count, can exceed 32 bits even for
    // sides that fit.
    const std::uint64_t count = std::uint64_t{picture.width} * picture.height;
    if (picture.pixels.size() != count * 4)
        refuse(fmt::format("{} bytes of pixels for {}x{}", picture.pixels.size(), picture.width,
                           picture.height));

    // Fully transparent pixels of any colour become one value, so they form runs.
    std::vector<Pixel> px(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(px[i].data(), picture.pixels.data() + 4 * i, 4);
        if (px[i][3] == 0) px[i] = Pixel{};
    }

    std::vector<std::uint8_t> out(std::begin(magic), std::end(magic));
    append_le16(out, static_cast<std::uint16_t>(picture.width));
    append_le16(out, static_cast<std::uint16_t>(picture.height));
    std::vector<Pixel> pending;
    // A pixel equal to its successor starts a run, any other waits in pending. A B B B C gives
    // control byte 0 with A, 3 + 126 = 129 with B, and 0 with C.
    for (std::size_t i = 0; i < count;) {
        std::size_t r = 1;
        while (r < max_run && i + r < count && px[i + r] == px[i]) ++r;
        if (r == 1) {
            pending.push_back(px[i]);
            ++i;
            continue;
        }
        // Waiting literals come before this run in the picture, so they have to be written first.
        flush_literals(out, pending);
        out.push_back(static_cast<std::uint8_t>(r + run_bias));
        out.insert(out.end(), px[i].begin(), px[i].end());
        i += r;
    }
    flush_literals(out, pending);
    return out;
}

std::expected<RgbaImage, PackedRgbaError> read_packed_rgba(std::span<const std::uint8_t> file) {
    // The size is tested first, so the comparison and the header reads below stay inside the
    // input.
    if (file.size() < header_size || !std::equal(std::begin(magic), std::end(magic), file.begin()))
        return std::unexpected(PackedRgbaError(PackedRgbaError::BadHeader{}));
    RgbaImage img;
    img.width = static_cast<std::uint32_t>(file[4] | file[5] << 8);
    img.height = static_cast<std::uint32_t>(file[6] | file[7] << 8);
    const std::uint64_t expected = std::uint64_t{img.width} * img.height;
    const std::uint64_t want_bytes = expected * 4;
    if (expected == 0) {
        if (file.size() == header_size) return img;
        return std::unexpected(PackedRgbaError(PackedRgbaError::Trailing{file.size() - header_size}));
    }

    // The header alone must not decide the allocation (65535² pixels are about 16 GiB): the
    // rest of the input can produce at most one 129-pixel run per 5 bytes.
    const std::uint64_t rest = file.size() - header_size;
    // The added 1 covers a partial group: 10 bytes after the header allow (2 + 1) * 129 * 4 = 1548
    // bytes.
    const std::uint64_t producible = (rest / 5 + 1) * max_run * 4;
    img.pixels.reserve(static_cast<std::size_t>(std::min(want_bytes, producible)));

    std::size_t pos = header_size;
    for (;;) {
        const std::uint64_t decoded = img.pixels.size();
        if (pos == file.size()) return std::unexpected(PackedRgbaError(PackedRgbaError::Short{decoded / 4, expected}));
        const std::size_t c = file[pos];
        const bool run = c >= 128;
        const std::size_t payload = run ? 4 : 4 * (c + 1);
        // pos is below file.size() here, so the subtraction cannot wrap.
        if (file.size() - pos - 1 < payload)
            return std::unexpected(PackedRgbaError(PackedRgbaError::Short{decoded / 4, expected}));
        // Control byte 200 is a run of 74 pixels, and 5 means 6 literal pixels.
        const std::uint64_t n = run ? c - run_bias : c + 1;
        const std::uint64_t missing = want_bytes - decoded;
        // Refusing a packet that overshoots means the size meets want_bytes exactly, which the
        // equality test below relies on.
        if (n * 4 > missing) return std::unexpected(PackedRgbaError(PackedRgbaError::Trailing{n * 4 - missing}));
        const std::uint8_t* data = file.data() + pos + 1;
        if (run) {
            for (std::uint64_t k = 0; k < n; ++k) img.pixels.insert(img.pixels.end(), data, data + 4);
        } else {
            img.pixels.insert(img.pixels.end(), data, data + payload);
        }
        pos += 1 + payload;
        if (img.pixels.size() == want_bytes) {
            if (pos == file.size()) return img;
            return std::unexpected(PackedRgbaError(PackedRgbaError::Trailing{file.size() - pos}));
        }
    }
}

}  // namespace vantrel::image
