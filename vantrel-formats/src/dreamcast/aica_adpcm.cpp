#include "vantrel/dreamcast/aica_adpcm.hpp"

#include <algorithm>

namespace vantrel::dreamcast {

namespace {
// Step factors in 1/256, indexed by the magnitude bits of a code.
constexpr std::int32_t kStepFactor[8] = {230, 230, 230, 230, 307, 409, 512, 614};
}  // namespace

std::int32_t decode_aica_nibble(AdpcmState& s, std::uint8_t code) {
    const std::int32_t m = code & 7;
    // Decoding keeps the step within 127..24576, where 32 bits suffice; 64 bits keep a state
    // set from outside from overflowing.
    const std::int64_t step = s.step;
    const std::int64_t d = step * (2 * m + 1) / 8;
    const std::int64_t p = (code & 8) ? s.predictor - d : s.predictor + d;
    s.predictor = static_cast<std::int32_t>(std::clamp<std::int64_t>(p, -32768, 32767));
    s.step = static_cast<std::int32_t>(std::clamp<std::int64_t>((step * kStepFactor[m]) >> 8, 127, 24576));
    return s.predictor;
}

void decode_aica_adpcm(AdpcmState& state, std::span<const std::uint8_t> bytes,
                       std::vector<std::int16_t>& samples) {
    samples.reserve(samples.size() + 2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        samples.push_back(static_cast<std::int16_t>(decode_aica_nibble(state, b & 0x0F)));
        samples.push_back(static_cast<std::int16_t>(decode_aica_nibble(state, b >> 4)));
    }
}

std::vector<std::int16_t> decode_aica_buffer(std::span<const std::uint8_t> bytes) {
    AdpcmState state;
    std::vector<std::int16_t> samples;
    decode_aica_adpcm(state, bytes, samples);
    return samples;
}

}  // namespace vantrel::dreamcast
