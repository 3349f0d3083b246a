#pragma once
// MPEG program streams (MPEG-1 or MPEG-2 pack and PES form) split into elementary streams.
//
// Time stamps are system clock values in 90 kHz units (33 bits).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/formats/format_error.hpp"

namespace vantrel::mpeg::ps {

// A position in an elementary stream with the presentation time stamp that starts there.
struct PtsEntry {
    std::uint64_t offset;
    std::uint64_t pts;
    bool operator==(const PtsEntry&) const = default;
};
using PtsTable = std::vector<PtsEntry>;

// One block of decoded movie sound, the result of both audio decoders.
struct AudioBlock {
    std::optional<std::uint64_t> pts;  // applies to the block's first sample
    std::vector<float> samples;        // interleaved by channel, nominally -1 to 1
    std::uint64_t channels = 0;
    std::uint64_t offset = 0;  // where the block's coded data began in the audio stream
    std::uint32_t sample_rate = 0;
};

// The PTS of the last entry at or before `offset`, given only when no earlier unit (starting
// at `previous`) has already begun at or after that entry: each time stamp goes to the first
// unit that starts at or after its packet, and to no later one.
std::optional<std::uint64_t> pts_for_offset(std::span<const PtsEntry> table,
                                            std::optional<std::uint64_t> previous,
                                            std::uint64_t offset);

struct PesPacket {
    std::optional<std::uint64_t> pts;
    std::optional<std::uint64_t> dts;
    std::span<const std::uint8_t> payload;  // borrowed from the file
    std::uint64_t offset = 0;               // file position of the 00 00 01 prefix
    std::uint8_t stream_id = 0;
};

struct PesHeader {
    std::optional<std::uint64_t> pts;
    std::optional<std::uint64_t> dts;
    std::uint64_t length = 0;  // bytes of the packet data taken by the header
};

struct ElementaryStream {
    std::vector<std::uint8_t> data;  // the payloads of one stream id in file order
    PtsTable pts;                    // (length of data before the packet, its PTS)
    std::uint8_t id = 0;
};

class PackReader {
public:
    explicit PackReader(std::span<const std::uint8_t> data) : data_(data) {}
    // The next packet of any stream id, the end (none), or an error; after the end or an
    // error every call yields the end.
    std::expected<std::optional<PesPacket>, FormatError> next_packet();

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
    bool done_ = false;
};

// Packet data: the bytes after the 2-byte length field; `offset` is the packet's start-code
// position, used only in errors.
std::expected<PesHeader, FormatError> parse_pes_header(std::span<const std::uint8_t> packet,
                                                       std::uint64_t offset);
// The 33-bit value of a 5-byte PTS or DTS field; marker bits are ignored.
std::uint64_t read_timestamp(const std::uint8_t* b);

// Every stream id of the file once, in order of first appearance.
std::expected<std::vector<std::uint8_t>, FormatError> stream_ids(std::span<const std::uint8_t> file);
// One stream per wanted id, in the order of the ids (empty for an id that never occurs).
std::expected<std::vector<ElementaryStream>, FormatError> demux_streams(
    std::span<const std::uint8_t> file, std::span<const std::uint8_t> ids);
std::expected<ElementaryStream, FormatError> demux_stream(std::span<const std::uint8_t> file,
                                                          std::uint8_t id);

}  // namespace vantrel::mpeg::ps

namespace vantrel::mpeg {
using ps::AudioBlock;
using ps::pts_for_offset;
using ps::PtsEntry;
using ps::PtsTable;
}  // namespace vantrel::mpeg
