/*
 * Splits an MPEG program stream into the byte streams of its packets and keeps their time stamps.
 * PackReader walks from start code to start code, steps over packs and system packets, and lets
 * parse_pes_header say where a packet's payload begins. demux_streams runs two readers over the
 * same bytes, the first to size the storage and the second to copy, and notes each time stamp with
 * the position its payload takes in the joined stream. pts_for_offset later searches that table.
 * An error ends the reader for good, so a caller must look at the error when it is returned.
 */
#include "vantrel/mpeg/ps.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <fmt/format.h>

namespace vantrel::mpeg::ps {

// Gives an entry's time stamp once: to the first offset at or past it. With entries at 0 and 100,
// offset 120 after a previous 90 gets the second entry's time, but 130 after 120 gets none. The
// table must be in rising order of offset.
std::optional<std::uint64_t> pts_for_offset(std::span<const PtsEntry> table,
                                            std::optional<std::uint64_t> previous,
                                            std::uint64_t offset) {
    // The first entry beyond the offset, so the one before it is the last at or below it; of
    // entries with equal offsets the latest counts.
    const auto after = std::upper_bound(
        table.begin(), table.end(), offset,
        [](std::uint64_t o, const PtsEntry& e) { return o < e.offset; });
    if (after == table.begin()) return std::nullopt;
    const PtsEntry& e = *(after - 1);
    if (previous && *previous >= e.offset) return std::nullopt;
    return e.pts;
}

// Joins 33 bits spread over five bytes as 3, 8, 7, 8 and 7; the shifts drop the marker bits, which
// are not checked. Bytes 23 00 05 00 03 give 2^30 + 2 × 2^15 + 1 = 1073807361. The caller makes
// sure that five bytes can be read.
std::uint64_t read_timestamp(const std::uint8_t* b) {
    return (std::uint64_t{static_cast<std::uint8_t>((b[0] >> 1) & 7)} << 30) |
           (std::uint64_t{b[1]} << 22) | (std::uint64_t{static_cast<std::uint8_t>(b[2] >> 1)} << 15) |
           (std::uint64_t{b[3]} << 7) | std::uint64_t{static_cast<std::uint8_t>(b[4] >> 1)};
}

namespace {

constexpr const char* kPes = "mpeg pes header";

// Asks the system to back the whole 2 MiB blocks of a large stream's storage with large pages:
// the copy then takes one page fault (and one zero-fill) for each 2 MiB rather than one for
// each 4 KiB, which for a 30 MiB stream was a twentieth of its decoding. Advice only: where it
// is not taken, nothing changes.
void advise_large_pages(std::vector<std::uint8_t>& data) {
#if defined(__linux__)
    constexpr std::uintptr_t kLarge = std::uintptr_t{1} << 21;
    // Storage of two blocks' size holds at least one whole aligned block wherever it starts.
    if (data.capacity() < 2 * kLarge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data.data());
    // Start rounded up and end rounded down, so the advice never reaches memory outside this
    // storage: from 0x300000 with a capacity of 0x500000 it covers 0x400000 to 0x800000.
    const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t last = (start + data.capacity()) & ~(kLarge - 1);
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
#endif
}

FormatError pes_invalid(const char* message, std::uint64_t offset) {
    return FormatError::invalid(kPes, fmt::format("{} at {:#x}", message, offset));
}

}  // namespace

// On success the length never exceeds p.size(), which next_packet relies on when it cuts the
// payload off. The offset serves the error messages alone.
std::expected<PesHeader, FormatError> parse_pes_header(std::span<const std::uint8_t> p,
                                                       std::uint64_t offset) {
    const std::uint64_t n = p.size();
    auto truncated = [&](std::uint64_t need) {
        return std::unexpected(FormatError::truncated(kPes, offset, need, n));
    };
    if (n == 0) return truncated(1);
    PesHeader h;
    // None of the first bytes accepted by the MPEG-1 branch lies in this range, so one byte
    // settles the form.
    if (p[0] >= 0x80 && p[0] <= 0xBF) {
        // MPEG-2: flags, header data length, then the optional fields.
        if (n < 3) return truncated(3);
        const std::uint64_t hl = p[2];
        if (n < hl + 3) return truncated(hl + 3);
        const std::uint8_t flags = p[1];
        if (flags & 0x80) {
            if (hl < 5) return std::unexpected(pes_invalid("pts flag without room", offset));
            h.pts = read_timestamp(&p[3]);
            // Bit 7 is known to be set here, so this asks for both top bits; a DTS flag without
            // the PTS flag is ignored.
            if (flags >= 0xC0) {
                if (hl < 10) return std::unexpected(pes_invalid("dts flag without room", offset));
                h.dts = read_timestamp(&p[8]);
            }
        }
        // Counted from the declared length rather than the fields read, so optional fields not
        // parsed here and stuffing are stepped over too.
        h.length = hl + 3;
        return h;
    }
    // MPEG-1: up to 16 stuffing bytes, an optional STD buffer field, then the time stamps.
    std::uint64_t k = 0;
    while (k < n && k < 16 && p[k] == 0xFF) ++k;
    if (k == n) return truncated(n + 1);
    // The loop stops after 16 bytes, so a 0xFF here is the seventeenth.
    if (p[k] == 0xFF) return std::unexpected(pes_invalid("more than 16 stuffing bytes", offset));
    // This may carry k past the end, which the next test catches before p[k] is read.
    if ((p[k] & 0xC0) == 0x40) k += 2;
    if (k >= n) return truncated(k + 1);
    const std::uint8_t c = p[k];
    if ((c >> 4) == 0x2) {
        if (n < k + 5) return truncated(k + 5);
        h.pts = read_timestamp(&p[k]);
        h.length = k + 5;
    } else if ((c >> 4) == 0x3) {
        if (n < k + 10) return truncated(k + 10);
        h.pts = read_timestamp(&p[k]);
        h.dts = read_timestamp(&p[k + 5]);
        h.length = k + 10;
    } else if (c == 0x0F) {
        h.length = k + 1;
    } else {
        return std::unexpected(pes_invalid("bad time stamp field", offset));
    }
    return h;
}

std::expected<std::optional<PesPacket>, FormatError> PackReader::next_packet() {
    const std::uint8_t* d = data_.data();
    const std::uint64_t len = data_.size();
    auto fail = [&](FormatError e) {
        done_ = true;
        return std::unexpected(std::move(e));
    };
    for (;;) {
        if (done_) return std::nullopt;
        // Pack stuffing is added to pos_ untested and may take it past the end; the first
        // comparison keeps the unsigned subtraction from wrapping.
        if (pos_ >= len || len - pos_ <= 3) {
            done_ = true;
            return std::nullopt;
        }
        // The byte-wise start-code search of the bit reader.
        std::uint64_t i = pos_;
        bool found = false;
        while (len - i > 3) {
            const std::uint8_t third = d[i + 2];
            // A byte above 1 can be no part of 00 00 01, so no start code begins at i, i + 1 or i
            // + 2.
            if (third > 1) {
                i += 3;
            } else if (third == 1 && d[i] == 0 && d[i + 1] == 0) {
                found = true;
                break;
            } else {
                i += 1;
            }
            if (i >= len) break;
        }
        if (!found) {
            done_ = true;
            return std::nullopt;
        }
        const std::uint8_t code = d[i + 3];
        if (code == 0xB9) {  // program end: reading goes on
            pos_ = i + 4;
            continue;
        }
        if (code == 0xBA) {
            if (len - i < 5) return fail(FormatError::truncated("mpeg pack header", i + 4, 1, len));
            const std::uint8_t form = d[i + 4];
            if ((form >> 6) == 1) {
                if (len - i < 14)
                    return fail(FormatError::truncated("mpeg-2 pack header", i + 4, 10, len));
                // The low three bits of the fourteenth byte count the stuffing: 0xFB gives 3, and
                // the search resumes at i + 17.
                pos_ = i + 14 + (d[i + 13] & 7u);  // pack stuffing
            } else if ((form >> 4) == 2) {
                if (len - i < 12)
                    return fail(FormatError::truncated("mpeg-1 pack header", i + 4, 8, len));
                pos_ = i + 12;
            } else {
                return fail(FormatError::invalid(
                    "mpeg pack header", fmt::format("unknown pack form {:#04x} at {:#x}", form, i)));
            }
            continue;
        }
        if (code < 0xB9) {  // not a packet
            // Such a code has no length to jump by, so the search resumes one byte on.
            pos_ = i + 1;
            continue;
        }
        if (len - i < 6) return fail(FormatError::truncated("mpeg packet length", i + 4, 2, len));
        const std::uint64_t n = (std::uint64_t{d[i + 4]} << 8) | d[i + 5];
        // Compared by what is left, with no sum that could overflow. A length of 0 passes as an
        // empty packet, which parse_pes_header then reports as truncated.
        if (len - (i + 6) < n) return fail(FormatError::truncated("mpeg packet", i + 6, n, len));
        pos_ = i + 6 + n;
        const std::span<const std::uint8_t> packet = data_.subspan(i + 6, n);
        switch (code) {
            case 0xBB:  // system header
            case 0xBC:  // program stream map
            case 0xBE:  // padding
            case 0xFF:
                continue;
            case 0xBF:  // private stream 2 has no PES header
                return PesPacket{std::nullopt, std::nullopt, packet, i, code};
            default: {
                auto h = parse_pes_header(packet, i);
                if (!h) return fail(std::move(h.error()));
                return PesPacket{h->pts, h->dts, packet.subspan(h->length), i, code};
            }
        }
    }
}

// Ids come in order of first appearance. An error anywhere in the file discards those already
// found.
std::expected<std::vector<std::uint8_t>, FormatError> stream_ids(std::span<const std::uint8_t> file) {
    std::vector<std::uint8_t> ids;
    PackReader reader(file);
    for (;;) {
        auto p = reader.next_packet();
        if (!p) return std::unexpected(std::move(p.error()));
        if (!*p) return ids;
        if (std::find(ids.begin(), ids.end(), (*p)->stream_id) == ids.end())
            ids.push_back((*p)->stream_id);
    }
}

// Results stand in the order of `ids`; an id the file lacks gets an empty stream, and so does the
// second of two equal ids, as the search stops at the first.
std::expected<std::vector<ElementaryStream>, FormatError> demux_streams(
    std::span<const std::uint8_t> file, std::span<const std::uint8_t> ids) {
    std::vector<ElementaryStream> streams(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) streams[k].id = ids[k];
    // A first pass sizes each stream, so its bytes are copied once into memory taken once:
    // growing it packet by packet copied it again at each step, into fresh pages each time.
    {
        std::vector<std::size_t> sizes(ids.size(), 0);
        PackReader sizer(file);
        for (;;) {
            auto p = sizer.next_packet();
            if (!p || !*p) break;  // the second pass reports the error where it stops
            const auto it = std::find(ids.begin(), ids.end(), (**p).stream_id);
            if (it != ids.end()) sizes[static_cast<std::size_t>(it - ids.begin())] += (**p).payload.size();
        }
        for (std::size_t k = 0; k < ids.size(); ++k) {
            // Reserved before the advice, which needs the final address, and advised before the
            // copy first touches the pages.
            streams[k].data.reserve(sizes[k]);
            advise_large_pages(streams[k].data);
        }
    }
    PackReader reader(file);
    for (;;) {
        auto p = reader.next_packet();
        if (!p) return std::unexpected(std::move(p.error()));
        if (!*p) return streams;
        const PesPacket& packet = **p;
        const auto it = std::find(ids.begin(), ids.end(), packet.stream_id);
        if (it == ids.end()) continue;
        ElementaryStream& s = streams[static_cast<std::size_t>(it - ids.begin())];
        // Noted before the payload is appended, so the offset is that of its first byte: after a
        // first payload of 2000 bytes, the second's entry says 2000. Offsets thus never fall, as
        // pts_for_offset needs.
        if (packet.pts) s.pts.push_back(PtsEntry{s.data.size(), *packet.pts});
        s.data.insert(s.data.end(), packet.payload.begin(), packet.payload.end());
    }
}

std::expected<ElementaryStream, FormatError> demux_stream(std::span<const std::uint8_t> file,
                                                          std::uint8_t id) {
    // The span views the parameter itself, which outlives the call.
    auto streams = demux_streams(file, std::span<const std::uint8_t>(&id, 1));
    if (!streams) return std::unexpected(std::move(streams.error()));
    return std::move(streams->front());
}

}  // namespace vantrel::mpeg::ps
