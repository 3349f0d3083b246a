#pragma once
// Plain RGBA pictures, the packed RGBA image format ("VTPK") and box resampling.
//
// VTPK is the system's own run-length format for the small pieces of art the game carries
// inside itself. After the 8-byte header ("VTPK", width u16, height u16, little-endian) come
// packets that ignore row boundaries: a control byte c of 0..127 is followed by c + 1 literal
// pixels, a control byte of 128..255 by one pixel repeated c − 126 times (2 to 129).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantrel::image {

// Rows top first, each left to right, 4 bytes a pixel: red, green, blue, alpha.
struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const RgbaImage&) const = default;
};

// The largest width or height the format can store; callers check before encoding.
inline constexpr std::uint32_t packed_rgba_max_side = 65535;

class PackedRgbaError {
public:
    struct BadHeader {
        bool operator==(const BadHeader&) const = default;
    };
    struct Short {
        std::uint64_t decoded;   // pixels decoded before the input ran out
        std::uint64_t expected;  // width × height
        bool operator==(const Short&) const = default;
    };
    struct Trailing {
        std::uint64_t bytes;
        bool operator==(const Trailing&) const = default;
    };
    using Variant = std::variant<BadHeader, Short, Trailing>;

    // NOLINTBEGIN(google-explicit-constructor): each case is the error as it stands
    PackedRgbaError(BadHeader e) : v_(e) {}
    PackedRgbaError(Short e) : v_(e) {}
    PackedRgbaError(Trailing e) : v_(e) {}
    // NOLINTEND(google-explicit-constructor)
    const Variant& variant() const { return v_; }
    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T& as() const { return std::get<T>(v_); }
    std::string message() const;
    bool operator==(const PackedRgbaError&) const = default;

private:
    Variant v_;
};

std::string to_string(const PackedRgbaError& e);

// Encodes a picture of at most packed_rgba_max_side on each side whose buffer holds
// width × height pixels (anything else is a broken invariant of the caller and stops the
// program). Pixels with alpha 0 are stored as (0, 0, 0, 0).
std::vector<std::uint8_t> write_packed_rgba(const RgbaImage& picture);

// Decodes a complete file held in memory; no partial picture on failure.
std::expected<RgbaImage, PackedRgbaError> read_packed_rgba(std::span<const std::uint8_t> file);

// Area-averaging resize on premultiplied colour (single precision), to exactly
// width × height. The same size gives a copy; a zero dimension on either side gives
// transparent black.
RgbaImage resize_rgba(const RgbaImage& picture, std::uint32_t width, std::uint32_t height);

// One source pixel's share of a destination pixel.
struct Weight {
    std::uint64_t index;
    float weight;
    bool operator==(const Weight&) const = default;
};

// The box-filter overlaps, in source pixel units and not normalised, of the span [lo, hi)
// against source pixels first … end − 1; only positive overlaps, in increasing index.
// Callers take lo = d / s, hi = (d + 1) / s for destination pixel d at scale s, first =
// floor(lo) clamped at 0 and end = min(ceil(hi), source length).
std::vector<Weight> resample_weights(std::uint64_t first, std::uint64_t end, float lo, float hi);

}  // namespace vantrel::image
