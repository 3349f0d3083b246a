/*
 * Recognises an ADX header, derives its prediction coefficients and turns the 4-bit audio into
 * interleaved float samples. The stream owns the bytes, parses the header once and rewinds; each
 * decode call then continues from the shared read position, sample count and per-channel history.
 * Since every sample is predicted from the two before it, frames must be decoded in order, and
 * going back means starting over.
 */
#include "vantrel/mpeg/adx.hpp"

#include "vantrel/formats/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "vantrel/base/numeric.hpp"

namespace vantrel::mpeg {

namespace {

constexpr const char* kWhat = "ADX";

std::unexpected<FormatError> invalid(std::string detail) {
    return std::unexpected(FormatError::invalid(kWhat, std::move(detail)));
}

}  // namespace

bool has_adx_signature(std::span<const std::uint8_t> d) {
    // The big-endian offset c puts "(c)CRI" right before the audio: bytes 01 20 give c = 288, text
    // at 286 to 291, audio at 292. The size check keeps the compare in bounds.
    if (d.size() < 4 || d[0] != 0x80 || d[1] != 0x00) return false;
    const std::uint64_t c = (std::uint64_t{d[2]} << 8) | d[3];
    if (c < 2 || d.size() < c + 4) return false;
    return std::memcmp(d.data() + c - 2, "(c)CRI", 6) == 0;
}

std::expected<AdxHeader, FormatError> AdxHeader::parse(std::span<const std::uint8_t> d) {
    if (!has_adx_signature(d)) return invalid("no ADX header");
    if (d.size() < 20) return invalid("header shorter than 20 bytes");
    const unsigned encoding = d[4], block = d[5], bits = d[6], channels = d[7];
    // A block holds two scale bytes plus nibbles, so below 3 it would carry no samples.
    if (channels == 0 || block < 3 || encoding != 3 || bits != 4)
        return invalid(fmt::format("encoding {}, {}-bit, block {}, {} channels", encoding, bits,
                                   block, channels));
    AdxHeader h;
    h.channels = channels;
    h.block_size = block;
    h.data_offset = ((std::uint64_t{d[2]} << 8) | d[3]) + 4;
    h.sample_rate = load_be32(&d[8]);
    h.total_samples = load_be32(&d[12]);
    // Second-order prediction from the high-pass cutoff, in double precision; the
    // coefficients are floored (not rounded) to 1/8192 and 1/4096.
    const double rate = h.sample_rate == 0 ? 1.0 : static_cast<double>(h.sample_rate);
    const double cutoff = static_cast<double>((unsigned{d[16]} << 8) | d[17]);
    const double pi = std::acos(-1.0);
    const double a = std::sqrt(2.0) - std::cos(2.0 * pi * cutoff / rate);
    const double b = std::sqrt(2.0) - 1.0;
    // The root stays real because a - b equals 1 - cos, which is never negative.
    const double z = (a - std::sqrt((a + b) * (a - b))) / b;
    // Decoding shifts by 12, so 8192 * z acts as 2z. Cutoff 500 at 44100 Hz gives z of about
    // 0.8953, hence 7334 and -3284.
    h.coef1 = saturate_cast<std::int32_t>(std::floor(8192.0 * z));
    h.coef2 = saturate_cast<std::int32_t>(std::floor(-4096.0 * z * z));
    return h;
}

AdxStream::AdxStream(std::vector<std::uint8_t> data, std::optional<std::uint64_t> start_pts)
    : start_pts_(start_pts), data_(std::move(data)) {
    // A parse error is not kept; header_ stays empty and decode reports it.
    auto h = AdxHeader::parse(data_);
    if (h) header_ = *h;
    rewind();
}

void AdxStream::rewind() {
    pos_ = header_ ? header_->data_offset : data_.size();
    decoded_ = 0;
    history_.assign(header_ ? header_->channels : 0, {0, 0});
}

// Needs header_ set. Testing at against the size first keeps the subtraction from wrapping; a
// partial last frame is dropped.
bool AdxStream::frame_ends_stream(std::uint64_t at) const {
    const std::uint64_t frame = header_->channels * header_->block_size;
    return decoded_ >= header_->total_samples || at > data_.size() || data_.size() - at < frame ||
           (data_[at] & 0x80) != 0;
}

std::expected<std::optional<AudioBlock>, FormatError> AdxStream::decode() {
    if (!header_) return invalid("no ADX header");
    const AdxHeader& h = *header_;
    if (frame_ends_stream(pos_)) return std::nullopt;
    const std::uint64_t channels = h.channels;
    // An 18-byte block yields 32 samples.
    const std::uint64_t per_block = 2 * h.block_size - 4;  // samples per channel and block
    AudioBlock block;
    block.offset = pos_;
    block.channels = channels;
    block.sample_rate = h.sample_rate;
    block.samples.reserve(channels * 1024);
    // Samples are written straight into the block, so any block size of the header works.
    do {
        // Cannot underflow, as frame_ends_stream has already ruled out decoded_ reaching the
        // total.
        const std::uint64_t n = std::min<std::uint64_t>(per_block, h.total_samples - decoded_);
        const std::size_t base = block.samples.size();
        block.samples.resize(base + n * channels);
        for (std::uint64_t ch = 0; ch < channels; ++ch) {
            const std::uint8_t* b = data_.data() + pos_ + ch * h.block_size;
            const auto scale = static_cast<std::int16_t>((b[0] << 8) | b[1]);
            auto& [s1, s2] = history_[ch];
            for (std::uint64_t k = 0; k < per_block; ++k) {
                const std::uint8_t byte = b[2 + k / 2];
                // High nibble first: 0x7F gives 7, then -1.
                const int nibble = (k & 1) ? (byte & 0x0F) : (byte >> 4);
                const int d = nibble >= 8 ? nibble - 16 : nibble;
                // coef1 lies in 0..8192 and coef2 in -4096..0, so the sum fits in 32 bits.
                const std::int32_t p = (h.coef1 * s1 + h.coef2 * s2) >> 12;
                const std::int32_t x = std::clamp(scale * d + p, -32768, 32767);
                // History takes the clamped value, and also advances over padding samples past n
                // that are not output.
                s2 = s1;
                s1 = x;
                if (k < n) block.samples[base + k * channels + ch] = static_cast<float>(x) * (1.0f / 32768.0f);
            }
        }
        pos_ += channels * h.block_size;
        decoded_ += static_cast<std::uint32_t>(n);
    } while (block.samples.size() < channels * 1024 && !frame_ends_stream(pos_));
    if (block.samples.empty()) return std::nullopt;
    return block;
}

}  // namespace vantrel::mpeg
