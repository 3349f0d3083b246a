#pragma once
// The sample formats an output device may ask for, and the conversion of one mixed value
// (already clamped to [-1, 1]) into the four the output writes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "vantrel/base/numeric.hpp"

namespace vantrel::audio {

enum class SampleFormat : std::uint8_t {
    I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
};

// "I8", "I16", …, "DsdU32".
std::string_view sample_format_name(SampleFormat f);
// Whether the output writes this format: f32, i16, u16 and i32.
bool output_writes(SampleFormat f);
// Bytes of one sample of a format the output writes.
std::size_t sample_bytes(SampleFormat f);

// × 32768 clamped to [-32768, 32767], truncated towards zero.
inline std::int16_t to_i16(float x) {
    return saturate_cast<std::int16_t>(x * 32768.0f);  // exact: a power of two
}
// The i16 value with its top bit flipped.
inline std::uint16_t to_u16(float x) { return static_cast<std::uint16_t>(to_i16(x)) ^ 0x8000u; }
// × 2^31 in f32, saturating; NaN gives 0.
inline std::int32_t to_i32(float x) { return saturate_cast<std::int32_t>(x * 2147483648.0f); }

}  // namespace vantrel::audio
