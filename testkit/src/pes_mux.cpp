/*
 * Builds MPEG program streams from pack headers, PES packets and an end code. The two PES builders
 * assemble a body of header fields and payload, then pass it to raw_packet, which adds the start
 * code and the 16-bit length. The muxer goes round the tracks, writing one MPEG-1 pack header and
 * one packet for each track that still has data, and closes with the end code.
 */
#include "vantrel/testkit/pes_mux.hpp"

#include <algorithm>
#include <stdexcept>

namespace vantrel::testkit {

// Splits the low 33 bits of v into groups of 3, 15 and 15, each followed by a marker bit of 1,
// behind a four-bit prefix. Prefix 2 with v = 90000 gives 21 00 05 BF 21 in hex.
Bytes timestamp_field(std::uint8_t prefix, std::uint64_t v) {
    return {
        static_cast<std::uint8_t>((prefix << 4) | (((v >> 30) & 7) << 1) | 1),
        static_cast<std::uint8_t>(v >> 22),
        static_cast<std::uint8_t>((((v >> 15) & 0x7F) << 1) | 1),
        static_cast<std::uint8_t>(v >> 7),
        static_cast<std::uint8_t>(((v & 0x7F) << 1) | 1),
    };
}

Bytes mpeg1_pack_header(std::uint64_t scr, std::uint32_t mux_rate) {
    Bytes out{0x00, 0x00, 0x01, 0xBA};
    Bytes t = timestamp_field(2, scr);
    out.insert(out.end(), t.begin(), t.end());
    // The mux rate takes 22 bits, split 7, 8 and 7, with a marker bit before the first and after
    // the last.
    out.push_back(static_cast<std::uint8_t>(0x80 | ((mux_rate >> 15) & 0x7F)));
    out.push_back(static_cast<std::uint8_t>(mux_rate >> 7));
    out.push_back(static_cast<std::uint8_t>(((mux_rate & 0x7F) << 1) | 1));
    return out;
}

Bytes mpeg2_pack_header(std::uint8_t stuffing) {
    // '01', SCR with markers (zero), mux rate, reserved bits and the stuffing length.
    Bytes out{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3};
    // The length field and the number of bytes appended use the same three-bit mask, so they
    // agree: a stuffing of 9 writes 1 and adds one byte.
    out.push_back(static_cast<std::uint8_t>(0xF8 | (stuffing & 7)));
    out.insert(out.end(), stuffing & 7u, 0xFF);
    return out;
}

Bytes program_end() { return {0x00, 0x00, 0x01, 0xB9}; }

Bytes raw_packet(std::uint8_t stream_id, std::span<const std::uint8_t> data) {
    // The limit covers the whole body, so the PES builders can carry slightly less payload than
    // this: pes_packet with both timestamps has room for 65525 bytes.
    if (data.size() > 0xFFFF) throw std::length_error("raw_packet: more than 65535 bytes");
    Bytes out{0x00, 0x00, 0x01, stream_id, static_cast<std::uint8_t>(data.size() >> 8),
              static_cast<std::uint8_t>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes pes_packet(std::uint8_t stream_id, std::span<const std::uint8_t> payload,
                 std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts) {
    Bytes body;
    // The prefix tells a reader which timestamps follow: 3 then 1 for both, 2 for a PTS alone. A
    // DTS without a PTS is ignored, and the packet gets the single byte 0x0F.
    if (pts && dts) {
        Bytes a = timestamp_field(3, *pts), b = timestamp_field(1, *dts);
        body.insert(body.end(), a.begin(), a.end());
        body.insert(body.end(), b.begin(), b.end());
    } else if (pts) {
        body = timestamp_field(2, *pts);
    } else {
        body.push_back(0x0F);
    }
    body.insert(body.end(), payload.begin(), payload.end());
    return raw_packet(stream_id, body);
}

Bytes mpeg2_pes_packet(std::uint8_t stream_id, std::span<const std::uint8_t> payload,
                       std::optional<std::uint64_t> pts, std::optional<std::uint64_t> dts) {
    Bytes body{0x80, 0x00, 0x00};
    if (pts) {
        body[1] = dts ? 0xC0 : 0x80;
        Bytes a = timestamp_field(dts ? 3 : 2, *pts);
        body.insert(body.end(), a.begin(), a.end());
        if (dts) {
            Bytes b = timestamp_field(1, *dts);
            body.insert(body.end(), b.begin(), b.end());
        }
    }
    // Counts the optional header bytes after the three fixed ones, giving 0, 5 or 10, so it must
    // be set before the payload is appended.
    body[2] = static_cast<std::uint8_t>(body.size() - 3);
    body.insert(body.end(), payload.begin(), payload.end());
    return raw_packet(stream_id, body);
}

// Needs a packet_size of at least 1, because a cursor moves by no more than that per round, and
// stamps in ascending offset order, because each list is walked once.
Bytes mux_program_stream(std::span<const MuxTrack> tracks, std::size_t packet_size) {
    struct Cursor {
        std::size_t pos = 0;
        std::size_t stamp = 0;
    };
    std::vector<Cursor> cursors(tracks.size());
    Bytes out;
    bool more = true;
    while (more) {
        more = false;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const MuxTrack& track = tracks[t];
            Cursor& c = cursors[t];
            if (c.pos >= track.data.size()) continue;
            std::optional<std::uint64_t> pts;
            // Uses up the stamps at or before the current position. Only one exactly at the
            // position supplies a PTS, and the last wins if several share that offset.
            while (c.stamp < track.stamps.size() && track.stamps[c.stamp].offset <= c.pos) {
                if (track.stamps[c.stamp].offset == c.pos) pts = track.stamps[c.stamp].pts;
                ++c.stamp;
            }
            std::size_t end = std::min(track.data.size(), c.pos + packet_size);
            // Cuts the packet short at the next stamp so that the stamped byte opens a packet of
            // its own. With packet_size 2000 and stamps at 0 and 3000, packets start at 0, 2000
            // and 3000, and the middle one has no PTS.
            if (c.stamp < track.stamps.size())
                end = std::min<std::size_t>(end, track.stamps[c.stamp].offset);
            const Bytes pack = mpeg1_pack_header();
            out.insert(out.end(), pack.begin(), pack.end());
            const Bytes p = pes_packet(track.stream_id,
                                       std::span(track.data).subspan(c.pos, end - c.pos), pts);
            out.insert(out.end(), p.begin(), p.end());
            c.pos = end;
            more = more || c.pos < track.data.size();
        }
    }
    const Bytes e = program_end();
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace vantrel::testkit
