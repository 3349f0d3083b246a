// Decoded pictures as RGBA and as cropped planes.

#include <algorithm>
#include <bit>
#include <cstring>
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

// One pixel from its luminance sample and the 9-3-3-1 sums of its chroma.
[[gnu::always_inline]] inline void convert_pixel(std::uint8_t y, int u_sum, int v_sum, std::uint8_t* o) {
    const float luma = (static_cast<float>(y) + -16.0f) * kY;
    const float u = static_cast<float>(u_sum) * 0.0625f + -128.0f;
    const float v = static_cast<float>(v_sum) * 0.0625f + -128.0f;
    const float r = v * kRV + luma;
    const float g = v * kGV + (u * kGU + luma);
    const float b = u * kBU + luma;
    o[0] = to_byte(r);
    o[1] = to_byte(g);
    o[2] = to_byte(b);
}

#if defined(__GNUC__)
using PixelLanes = float __attribute__((vector_size(16)));
using PixelIntLanes = std::int32_t __attribute__((vector_size(16)));

// to_byte lane by lane (the values are never NaN): clamp, truncate, then step by the fraction.
[[gnu::always_inline]] inline PixelIntLanes to_bytes(PixelLanes a) {
    const PixelLanes lo = PixelLanes{}, hi = PixelLanes{} + 255.0f;
    const PixelLanes half = PixelLanes{} + 0.5f;
    a = a < lo ? lo : a;
    a = a > hi ? hi : a;
    const PixelIntLanes t = __builtin_convertvector(a, PixelIntLanes);
    // A true comparison is −1 in its lane; the fraction of a value in 0..255 is never negative.
    return t - (a - __builtin_convertvector(t, PixelLanes) >= half);
}

// Four pixels by the same operations as convert_pixel, lane by lane, written as RGBA words.
[[gnu::always_inline]] inline void convert_four(const std::uint8_t* y, const std::int32_t* u_sum,
                                                const std::int32_t* v_sum, std::uint8_t* o) {
    const PixelIntLanes yi = {y[0], y[1], y[2], y[3]};
    PixelIntLanes us, vs;
    std::memcpy(&us, u_sum, sizeof us);
    std::memcpy(&vs, v_sum, sizeof vs);
    const PixelLanes luma = (__builtin_convertvector(yi, PixelLanes) + -16.0f) * kY;
    const PixelLanes u = __builtin_convertvector(us, PixelLanes) * 0.0625f + -128.0f;
    const PixelLanes v = __builtin_convertvector(vs, PixelLanes) * 0.0625f + -128.0f;
    const PixelIntLanes r = to_bytes(v * kRV + luma);
    const PixelIntLanes g = to_bytes(v * kGV + (u * kGU + luma));
    const PixelIntLanes b = to_bytes(u * kBU + luma);
    const PixelIntLanes alpha = PixelIntLanes{} + static_cast<std::int32_t>(0xFF000000u);
    const PixelIntLanes words = r | (g << 8) | (b << 16) | alpha;
    std::memcpy(o, &words, sizeof words);
}
constexpr bool kFourAtOnce = std::endian::native == std::endian::little;
#else
constexpr bool kFourAtOnce = false;
#endif

}  // namespace

void DecodedPicture::to_rgba(std::vector<std::uint8_t>& out) const {
    out.clear();
    if (width == 0 || height == 0) return;
    out.resize(width * height * 4, 255);
    const std::uint64_t cw = (width + 1) / 2;
    const std::uint64_t ch = (height + 1) / 2;
    // Per row, the chroma rows blended 3:1 first, mid[c + 1] = 3 × nearer[c] + other[c] with
    // the edge columns repeated at both ends; a pixel's 9-3-3-1 sum is then 3 × mid of its
    // column plus mid of the neighbouring one (the previous for an even pixel, the next for an
    // odd one), the same integers as the four products.
    std::vector<std::int32_t> mid_u(cw + 2), mid_v(cw + 2), u_sums(width + 4), v_sums(width + 4);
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
        for (std::uint64_t c = 0; c < cw; ++c) {
            mid_u[c + 1] = 3 * cb0[c] + cb1[c];
            mid_v[c + 1] = 3 * cr0[c] + cr1[c];
        }
        mid_u[0] = mid_u[1];
        mid_v[0] = mid_v[1];
        mid_u[cw + 1] = mid_u[cw];
        mid_v[cw + 1] = mid_v[cw];
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t c = x / 2 + 1;
            const std::uint64_t n = (x & 1) ? c + 1 : c - 1;
            u_sums[x] = 3 * mid_u[c] + mid_u[n];
            v_sums[x] = 3 * mid_v[c] + mid_v[n];
        }
        std::uint64_t x = 0;
#if defined(__GNUC__)
        if constexpr (kFourAtOnce)
            for (; x + 4 <= width; x += 4, o += 16) convert_four(yrow + x, &u_sums[x], &v_sums[x], o);
#endif
        for (; x < width; ++x, o += 4) convert_pixel(yrow[x], u_sums[x], v_sums[x], o);
    }
}

Plane::operator const std::vector<std::uint8_t>&() const {
    static const std::vector<std::uint8_t> kNone;
    return buffer_ ? buffer_->samples : kNone;
}

std::span<std::uint8_t> Plane::edit() {
    if (!buffer_) return {};
    if (is_shared()) *this = Plane(buffer_->samples);
    return buffer_->samples;
}

std::span<std::uint8_t> Plane::overwrite(std::size_t size) {
    if (!buffer_ || is_shared())
        *this = Plane(std::vector<std::uint8_t>(size));
    else if (buffer_->samples.size() != size)
        buffer_->samples.assign(size, 0);
    return buffer_->samples;
}

std::uint8_t* Plane::writable_data() {
    if (is_shared()) {
        std::fputs("Plane::writable_data: the buffer is shared\n", stderr);
        std::abort();
    }
    return buffer_ ? buffer_->samples.data() : nullptr;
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
