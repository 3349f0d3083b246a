// Decoded pictures as RGBA and as cropped planes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/mpeg/video.hpp"
#include "vantrel/mpeg/rounding.hpp"

namespace vantrel::mpeg {

namespace {

constexpr float kY = kLumaScale;
constexpr float kRV = kRedFromV;
constexpr float kGU = kGreenFromU;
constexpr float kGV = kGreenFromV;
constexpr float kBU = kBlueFromU;

[[gnu::always_inline]] inline std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(round_half_away_clamped(v, 0, 255));
}

}  // namespace

void DecodedPicture::to_rgba(std::vector<std::uint8_t>& out) const {
    out.clear();
    if (width == 0 || height == 0) return;
    out.resize(width * height * 4, 255);
    const std::uint64_t cw = (width + 1) / 2;
    const std::uint64_t ch = (height + 1) / 2;
    std::uint8_t* o = out.data();
    for (std::uint64_t row = 0; row < height; ++row) {
        // The nearer chroma row weighs 3, the other 1 (9-3-3-1 over both directions).
        const std::uint64_t cy = row / 2;
        const std::uint64_t ny = (row & 1) ? std::min(cy + 1, ch - 1) : (cy > 0 ? cy - 1 : 0);
        const std::uint8_t* yrow = y.data() + row * y_stride;
        const std::uint8_t* cb0 = cb.data() + cy * c_stride;
        const std::uint8_t* cb1 = cb.data() + ny * c_stride;
        const std::uint8_t* cr0 = cr.data() + cy * c_stride;
        const std::uint8_t* cr1 = cr.data() + ny * c_stride;
        for (std::uint64_t x = 0; x < width; ++x, o += 4) {
            const std::uint64_t cx = x / 2;
            const std::uint64_t nx = (x & 1) ? std::min(cx + 1, cw - 1) : (cx > 0 ? cx - 1 : 0);
            const int u_sum = 9 * cb0[cx] + 3 * cb0[nx] + 3 * cb1[cx] + cb1[nx];
            const int v_sum = 9 * cr0[cx] + 3 * cr0[nx] + 3 * cr1[cx] + cr1[nx];
            const float luma = (static_cast<float>(yrow[x]) + -16.0f) * kY;
            const float u = static_cast<float>(u_sum) * 0.0625f + -128.0f;
            const float v = static_cast<float>(v_sum) * 0.0625f + -128.0f;
            const float r = v * kRV + luma;
            const float g = v * kGV + (u * kGU + luma);
            const float b = u * kBU + luma;
            o[0] = to_byte(r);
            o[1] = to_byte(g);
            o[2] = to_byte(b);
        }
    }
}

std::vector<std::uint8_t> crop_plane(std::span<const std::uint8_t> plane, std::uint64_t row_length,
                                     std::uint64_t width, std::uint64_t height) {
    std::vector<std::uint8_t> out;
    if (width == 0 || height == 0) return out;
    if ((height - 1) * row_length + width > plane.size()) {
        std::fputs("crop_plane: plane shorter than the area\n", stderr);
        std::abort();
    }
    out.resize(width * height);
    for (std::uint64_t r = 0; r < height; ++r)
        std::copy_n(plane.data() + r * row_length, width, out.data() + r * width);
    return out;
}

std::vector<std::uint8_t> DecodedPicture::luma() const { return crop_plane(y, y_stride, width, height); }

std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> DecodedPicture::chroma() const {
    const std::uint64_t cw = (width + 1) / 2;
    const std::uint64_t ch = (height + 1) / 2;
    return {crop_plane(cb, c_stride, cw, ch), crop_plane(cr, c_stride, cw, ch)};
}

}  // namespace vantrel::mpeg
