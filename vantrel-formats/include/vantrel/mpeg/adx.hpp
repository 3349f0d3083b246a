#pragma once
// ADX, the 4-bit ADPCM of the Dreamcast movie's sound, decoded into interleaved
// single-precision PCM (encoding type 3, fixed prediction from the header's cutoff).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vantrel/dreamcast/aica_adpcm.hpp"
#include "vantrel/formats/format_error.hpp"
#include "vantrel/mpeg/ps.hpp"

namespace vantrel::mpeg {

struct AdxHeader {
    std::uint64_t channels = 0;
    std::uint64_t block_size = 0;   // bytes per block and channel
    std::uint64_t data_offset = 0;  // signature offset + 4
    std::int32_t coef1 = 0;         // prediction coefficients in 1/4096
    std::int32_t coef2 = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t total_samples = 0;  // per channel

    static std::expected<AdxHeader, FormatError> parse(std::span<const std::uint8_t> data);
    bool operator==(const AdxHeader&) const = default;
};

// True when the bytes start like an ADX stream: 80 00, a signature offset c ≥ 2 and
// "(c)CRI" at c − 2.
bool has_adx_signature(std::span<const std::uint8_t> data);

class AdxStream {
public:
    AdxStream(std::vector<std::uint8_t> data, std::optional<std::uint64_t> start_pts);

    // Up to 1024 samples per channel, the end (none), or Invalid "no ADX header" when the
    // header was refused.
    std::expected<std::optional<AudioBlock>, FormatError> decode();
    void rewind();

    const std::optional<AdxHeader>& header() const { return header_; }
    std::optional<std::uint64_t> start_pts() const { return start_pts_; }

private:
    bool frame_ends_stream(std::uint64_t at) const;

    std::optional<std::uint64_t> start_pts_;
    std::optional<AdxHeader> header_;
    std::vector<std::uint8_t> data_;
    std::vector<std::pair<std::int32_t, std::int32_t>> history_;  // (s1, s2) per channel
    std::uint64_t pos_ = 0;
    std::uint32_t decoded_ = 0;
};

// The AICA decoder of the Dreamcast's sound chip stands beside ADX under this name.
using AicaState = dreamcast::AdpcmState;
using dreamcast::decode_aica_adpcm;
using dreamcast::decode_aica_buffer;
using dreamcast::decode_aica_nibble;

}  // namespace vantrel::mpeg
