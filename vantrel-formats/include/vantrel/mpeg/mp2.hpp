#pragma once
// MPEG-1 audio layer II (ISO/IEC 11172-3) decoded into interleaved single-precision PCM,
// one frame of 1152 samples per channel at a time.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"
#include "vantrel/mpeg/ps.hpp"

namespace vantrel::mpeg {

struct Mp2FrameHeader {
    std::uint32_t bitrate_kbps = 0;
    std::uint32_t sample_rate = 0;
    std::uint8_t mode_extension = 0;
    std::uint8_t mode = 0;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    bool has_crc = false;
    bool padding = false;

    static std::expected<Mp2FrameHeader, FormatError> parse(std::span<const std::uint8_t> bytes);
    std::uint32_t frame_length() const {
        return 144000u * bitrate_kbps / sample_rate + (padding ? 1u : 0u);
    }
    std::uint64_t channels() const { return mode == 3 ? 1 : 2; }
    bool operator==(const Mp2FrameHeader&) const = default;
};

// The filter bank history of one channel.
struct Mp2Synthesis {
    std::array<float, 1024> v{};
    std::uint64_t offset = 0;
};

// Layer II tables, built once.
struct QuantClass {
    std::uint32_t levels;
    std::uint32_t bits;
    bool grouped;
};
struct AllocationEntry {
    std::uint32_t width;                  // allocation field width in bits
    std::vector<std::uint8_t> classes;    // class index of allocation codes 1, 2, ...
};
using AllocationTable = std::vector<AllocationEntry>;
struct SynthesisTables {
    std::array<float, 512> window;        // D
    std::array<float, 64 * 32> matrix;    // N[i][k], row-major by i
    std::array<float, 32 * 64> columns;   // the same N[i][k] laid out by k, then i
};
const std::array<QuantClass, 17>& quant_classes();
// Tables A, B, C and D (27, 30, 8 and 12 subbands).
const std::array<AllocationTable, 4>& allocation_tables();
const SynthesisTables& synthesis_tables();
// The table of a frame: 0 A, 1 B, 2 C, 3 D.
int allocation_table_index(const Mp2FrameHeader& header);

// Decodes the frame at the start of `bytes` (which may run on past the frame), appending
// 1152 × channels interleaved samples; on an error the output and the synthesis states are
// left as they were.
std::expected<Mp2FrameHeader, FormatError> decode_frame_into(std::span<Mp2Synthesis, 2> synthesis,
                                                             std::span<const std::uint8_t> bytes,
                                                             std::vector<float>& out);

// x × 32768 rounded half away from zero and saturated; NaN gives 0.
std::int16_t sample_to_i16(float x);

class Mp2Stream {
public:
    Mp2Stream(std::vector<std::uint8_t> data, PtsTable pts);

    std::expected<Mp2FrameHeader, FormatError> first_header() const;
    std::optional<std::uint64_t> start_pts() const;
    // The next frame's samples, the end (none), or the error of a bad frame, which is then
    // skipped up to the next position where a header parses.
    std::expected<std::optional<AudioBlock>, FormatError> decode_frame();
    void rewind();

private:
    std::optional<std::uint64_t> find_header(std::uint64_t from) const;
    void resynchronise();

    std::optional<std::uint64_t> previous_;
    std::vector<std::uint8_t> data_;
    PtsTable pts_;
    std::uint64_t pos_ = 0;
    std::array<Mp2Synthesis, 2> synthesis_{};
};

}  // namespace vantrel::mpeg
