#pragma once
// Program-stream packs and PES packets, and a small muxer that wraps elementary streams into
// a program stream.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

// A 5-byte PTS or DTS field: the prefix nibble (2 PTS only, 3 PTS of a pair, 1 DTS), the
// 33-bit value and the marker bits.
Bytes timestamp_field(std::uint8_t prefix, std::uint64_t value);

// 00 00 01 BA with an MPEG-1 pack header (12 bytes in all).
Bytes mpeg1_pack_header(std::uint64_t scr = 0, std::uint32_t mux_rate = 5000);
// 00 00 01 BA with an MPEG-2 pack header and `stuffing` (0..7) 0xFF bytes.
Bytes mpeg2_pack_header(std::uint8_t stuffing = 0);
// 00 00 01 B9.
Bytes program_end();

// A PES packet with an MPEG-1 header: time stamps or the 0x0F byte, then the payload.
Bytes pes_packet(std::uint8_t stream_id, std::span<const std::uint8_t> payload,
                 std::optional<std::uint64_t> pts = std::nullopt,
                 std::optional<std::uint64_t> dts = std::nullopt);
// A PES packet with an MPEG-2 header (flags 0x80 or 0xC0 by the time stamps present).
Bytes mpeg2_pes_packet(std::uint8_t stream_id, std::span<const std::uint8_t> payload,
                       std::optional<std::uint64_t> pts = std::nullopt,
                       std::optional<std::uint64_t> dts = std::nullopt);
// A packet of any id with the given packet data after its length field (no PES header).
Bytes raw_packet(std::uint8_t stream_id, std::span<const std::uint8_t> packet_data);

struct MuxStamp {
    std::uint64_t offset;  // position in the track's data
    std::uint64_t pts;
};
struct MuxTrack {
    std::uint8_t stream_id;
    Bytes data;
    std::vector<MuxStamp> stamps;  // ascending offsets
};

// Cuts every track into packets of at most `packet_size` payload bytes, also cutting at each
// stamp's offset so that the packet starting there carries that PTS, and interleaves the
// tracks packet by packet, each packet behind an MPEG-1 pack header; ends with a program end
// code.
Bytes mux_program_stream(std::span<const MuxTrack> tracks, std::size_t packet_size = 2000);

}  // namespace vantrel::testkit
