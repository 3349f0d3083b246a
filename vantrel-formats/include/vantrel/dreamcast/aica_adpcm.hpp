#pragma once
// 4-bit ADPCM of the Dreamcast's AICA sound chip.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel::dreamcast {

struct AdpcmState {
    std::int32_t predictor = 0;  // the last sample
    std::int32_t step = 127;
    bool operator==(const AdpcmState&) const = default;
};

// Decodes one code (the low four bits of `code`), updating the state; returns the sample.
std::int32_t decode_aica_nibble(AdpcmState& state, std::uint8_t code);

// Appends two samples per byte, low nibble first, carrying the state from code to code.
void decode_aica_adpcm(AdpcmState& state, std::span<const std::uint8_t> bytes,
                       std::vector<std::int16_t>& samples);

// A whole buffer from a fresh state: 2n samples for n bytes.
std::vector<std::int16_t> decode_aica_buffer(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::dreamcast
