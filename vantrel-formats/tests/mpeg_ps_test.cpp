// Program stream demultiplexer: packs, PES headers, time stamps and elementary streams.

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_fixtures.hpp"
#include "vantrel/mpeg/ps.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/pes_mux.hpp"

namespace vantrel::mpeg::ps {
namespace {

using testkit::Bytes;

// Parts are joined in order with nothing between them, so a part's offset in the result is the
// summed size of the parts before it. Expected offsets such as 21 and 0xc in the tests below rest
// on that.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the reader to its end and returns the packets it gave. next_packet has three outcomes: an
// error, success holding no packet (the end), and success holding one. On an error the packets
// read before it are still returned, and `error` is written only then, so a caller's empty
// optional stays empty after a full read.
std::vector<PesPacket> all_packets(std::span<const std::uint8_t> file, std::optional<FormatError>* error = nullptr) {
    std::vector<PesPacket> out;
    PackReader r(file);
    for (;;) {
        auto p = r.next_packet();
        if (!p) {
            if (error) *error = p.error();
            // Once failed, the reader stays at its end.
            auto again = r.next_packet();
            // The call after a failure must succeed with no packet, not repeat the error, so a
            // caller that carries on after an error still comes to an end.
            EXPECT_TRUE(again && !*again);
            return out;
        }
        if (!*p) return out;
        out.push_back(**p);
    }
}

TEST(PackReader, RefusesDamagedPacksAndPackets) {
    struct Case {
        Bytes file;
        FormatError error;
    };
    const Bytes payload{1, 2, 3};
    // Uncut, this packet has 10 bytes: six of start code and length, then the four that the length
    // counts. Dropping one leaves 9, hence an error asking for 4 bytes at offset 6 of 9.
    Bytes overrun = testkit::pes_packet(0xE0, payload);
    overrun.resize(overrun.size() - 1);
    // The numbers given to truncated are the offset, the bytes needed there and the size of the
    // input. PES header errors differ: they carry the offset of the packet's start code and the
    // size of the packet's body alone. So the bad time stamp after a 12-byte pack header is
    // reported at 0xc, and the empty body as 0 bytes.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0xBA}, FormatError::truncated("mpeg pack header", 4, 1, 4)},
        {{0x11, 0x00, 0x00, 0x01, 0xBA, 0x05, 0x00},
         FormatError::invalid("mpeg pack header", "unknown pack form 0x05 at 0x1")},
        {{0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0},
         FormatError::truncated("mpeg-2 pack header", 4, 10, 13)},
        {{0x00, 0x00, 0x01, 0xBA, 0x21, 0, 0, 0, 0, 0, 0},
         FormatError::truncated("mpeg-1 pack header", 4, 8, 11)},
        {{0x00, 0x00, 0x01, 0xE0, 0x00}, FormatError::truncated("mpeg packet length", 4, 2, 5)},
        {overrun, FormatError::truncated("mpeg packet", 6, 4, 9)},
        {testkit::raw_packet(0xC0, Bytes{}), FormatError::truncated("mpeg pes header", 0, 1, 0)},
        {cat({testkit::mpeg1_pack_header(), testkit::raw_packet(0xE0, Bytes{0x1F})}),
         FormatError::invalid("mpeg pes header", "bad time stamp field at 0xc")},
    };
    for (const Case& c : cases) {
        std::optional<FormatError> error;
        all_packets(c.file, &error);
        // Has to stop the test here, since the next line dereferences the optional.
        ASSERT_TRUE(error.has_value()) << c.error.message();
        EXPECT_EQ(error->debug(), c.error.debug());
    }
}

TEST(PackReader, PassesOverPackHeadersEndCodesStrayCodesAndSkippedStreams) {
    const Bytes a{0xA1, 0xA2};
    const Bytes b{0xB1};
    // Only the 0xE0, 0xBF and 0xC0 packets are to come out. The false prefix ends in 0x01 directly
    // before a real start code, so the search must find the code that begins right after it.
    const Bytes file = cat({
        testkit::mpeg2_pack_header(7),                   // 21 bytes with its stuffing
        testkit::pes_packet(0xE0, a, 9000),              // at 21
        testkit::program_end(),
        {0x00, 0x00, 0x01, 0x42, 0x00, 0x00, 0x01},      // stray code, then a false prefix
        testkit::raw_packet(0xBB, Bytes{1, 2, 3}),       // system header
        testkit::raw_packet(0xBE, Bytes(10, 0xFF)),      // padding
        testkit::mpeg1_pack_header(),
        testkit::raw_packet(0xBF, Bytes{0x80, 0x01}),    // private stream 2: no PES header
        testkit::program_end(),
        testkit::mpeg2_pes_packet(0xC0, b, 1234, 1000),
        testkit::raw_packet(0xFF, Bytes{1}),
    });
    const auto packets = all_packets(file);
    ASSERT_EQ(packets.size(), 3u);
    // A packet's offset is that of its start code, not of its payload: 14 bytes of pack header and
    // 7 of stuffing put it at 21.
    EXPECT_EQ(packets[0].offset, 21u);
    EXPECT_EQ(packets[0].stream_id, 0xE0);
    EXPECT_EQ(packets[0].pts, 9000u);
    EXPECT_FALSE(packets[0].dts.has_value());
    EXPECT_TRUE(std::ranges::equal(packets[0].payload, a));
    EXPECT_EQ(packets[1].stream_id, 0xBF);
    EXPECT_FALSE(packets[1].pts.has_value());
    // The whole body is payload. Read as a PES header, a leading 0x80 would need at least three
    // bytes, and these two would be refused as truncated.
    EXPECT_TRUE(std::ranges::equal(packets[1].payload, Bytes{0x80, 0x01}));
    EXPECT_EQ(packets[2].stream_id, 0xC0);
    EXPECT_EQ(packets[2].pts, 1234u);
    EXPECT_EQ(packets[2].dts, 1000u);
    EXPECT_TRUE(std::ranges::equal(packets[2].payload, b));
}

TEST(PesHeader, ReadsMpeg1AndMpeg2Forms) {
    struct Case {
        Bytes data;
        std::optional<std::uint64_t> pts, dts;
        std::uint64_t length;
    };
    // Sixteen stuffing bytes are the most allowed; with the 0x0F that ends the header the length
    // is 17. RefusesHeadersWithoutRoom goes one byte further.
    Bytes stuffed(16, 0xFF);
    stuffed.push_back(0x0F);
    Bytes std_pts{0x40, 0x00};
    // This value needs all 33 bits of a time stamp: kept in 32 bits it would come back as
    // 0x23456789.
    const Bytes p = testkit::timestamp_field(2, 0x123456789);
    std_pts.insert(std_pts.end(), p.begin(), p.end());
    const Bytes pd = cat({testkit::timestamp_field(3, 90000), testkit::timestamp_field(1, 86400)});
    // The last number is the header's length, which is where the payload begins. In the forms
    // starting with 0x80 or 0x81 it is 3 plus the third byte: 3 + 2 = 5 for the skipped fields,
    // which leaves 0xCC as payload, and 3 + 10 = 13 for two time stamps.
    const Case cases[] = {
        {stuffed, std::nullopt, std::nullopt, 17},
        {std_pts, 0x123456789, std::nullopt, 7},
        {cat({{0xFF, 0xFF}, pd}), 90000, 86400, 12},
        {{0x80, 0x40, 0x00}, std::nullopt, std::nullopt, 3},          // DTS flag alone
        {{0x81, 0x00, 0x02, 0xAA, 0xBB, 0xCC}, std::nullopt, std::nullopt, 5},  // other fields skipped
        {cat({{0x80, 0x80, 0x05}, p}), 0x123456789, std::nullopt, 8},
        {cat({{0x80, 0xC0, 0x0A}, pd}), 90000, 86400, 13},
    };
    for (const Case& c : cases) {
        auto h = parse_pes_header(c.data, 0);
        ASSERT_TRUE(h) << h.error().message();
        EXPECT_EQ(h->pts, c.pts);
        EXPECT_EQ(h->dts, c.dts);
        EXPECT_EQ(h->length, c.length);
    }
}

TEST(PesHeader, RefusesHeadersWithoutRoom) {
    struct Case {
        Bytes data;
        FormatError error;
    };
    Bytes seventeen(17, 0xFF);
    seventeen.push_back(0x0F);
    // The last two cases hold every byte their third byte declares, so the length check passes and
    // the flags must be held against the room: a PTS needs 5 bytes where 4 are declared, and a PTS
    // with a DTS needs 10 where 5 are.
    const Case cases[] = {
        {seventeen, FormatError::invalid("mpeg pes header", "more than 16 stuffing bytes at 0x40")},
        {Bytes(5, 0xFF), FormatError::truncated("mpeg pes header", 0x40, 6, 5)},
        {{0x40, 0x00}, FormatError::truncated("mpeg pes header", 0x40, 3, 2)},
        {{0x21, 0x00, 0x01}, FormatError::truncated("mpeg pes header", 0x40, 5, 3)},
        {{0x31, 0, 1, 0, 1, 0x11}, FormatError::truncated("mpeg pes header", 0x40, 10, 6)},
        {{0x80, 0x80}, FormatError::truncated("mpeg pes header", 0x40, 3, 2)},
        {{0x80, 0x80, 0x05, 1}, FormatError::truncated("mpeg pes header", 0x40, 8, 4)},
        {{0x80, 0x80, 0x04, 1, 2, 3, 4}, FormatError::invalid("mpeg pes header", "pts flag without room at 0x40")},
        {{0x80, 0xC0, 0x05, 0x21, 0, 1, 0, 1},
         FormatError::invalid("mpeg pes header", "dts flag without room at 0x40")},
    };
    for (const Case& c : cases) {
        // The second argument only places the header in error messages. It is not zero here, so
        // that an error which left it out would show.
        auto h = parse_pes_header(c.data, 0x40);
        ASSERT_FALSE(h) << c.error.message();
        EXPECT_EQ(h.error().debug(), c.error.debug());
    }
}

TEST(Demux, RecordsWhereEachTimeStampedPayloadBegins) {
    const Bytes v1(100, 1), v2(50, 2), v3(20, 3), a1(30, 4);
    const Bytes file = cat({
        testkit::mpeg1_pack_header(), testkit::pes_packet(0xE0, v1, 3600),
        testkit::pes_packet(0xC0, a1, 3000), testkit::pes_packet(0xE0, v2),
        testkit::pes_packet(0xE1, v3, 1), testkit::pes_packet(0xE0, v3, 7200, 3600),
    });
    auto ids = stream_ids(file);
    ASSERT_TRUE(ids);
    // Ids come in order of first appearance, each once; sorted, 0xC0 would lead.
    EXPECT_EQ(*ids, (std::vector<std::uint8_t>{0xE0, 0xC0, 0xE1}));

    // One id the file lacks and one asked for twice: the result keeps an entry for each request,
    // in the order asked, and leaves both of those empty.
    const std::uint8_t wanted[] = {0xE0, 0xBD, 0xC0, 0xE0};
    auto streams = demux_streams(file, wanted);
    ASSERT_TRUE(streams);
    ASSERT_EQ(streams->size(), 4u);
    const ElementaryStream& video = (*streams)[0];
    EXPECT_EQ(video.id, 0xE0);
    EXPECT_EQ(video.data.size(), 170u);
    EXPECT_EQ(video.data[100], 2);
    // Offsets count bytes of the joined payloads, not of the file: the third video packet begins
    // at 100 + 50 = 150. The second has no time stamp and so no entry at 100, and the last records
    // its PTS 7200, not its DTS 3600.
    EXPECT_EQ(video.pts, (PtsTable{{0, 3600}, {150, 7200}}));
    EXPECT_TRUE((*streams)[1].data.empty());
    EXPECT_TRUE((*streams)[1].pts.empty());
    EXPECT_EQ((*streams)[2].pts, (PtsTable{{0, 3000}}));
    EXPECT_TRUE((*streams)[3].data.empty());  // a repeated id goes to its first entry

    auto one = demux_stream(file, 0xE1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->data, v3);
    EXPECT_EQ(one->pts, (PtsTable{{0, 1}}));

    Bytes broken = file;
    // The cut reaches only the last packet, yet both calls must fail as a whole and not hand back
    // the streams gathered so far.
    broken.resize(broken.size() - 1);
    EXPECT_FALSE(stream_ids(broken));
    EXPECT_FALSE(demux_streams(broken, wanted));
}

TEST(Demux, TimeStampsGoToTheFirstUnitAtOrAfterTheirPacket) {
    const PtsTable table{{0, 900}, {4000, 4500}};
    struct Case {
        std::optional<std::uint64_t> previous;
        std::uint64_t offset;
        std::optional<std::uint64_t> pts;
    };
    // An entry belongs to a unit when it lies after the previous unit's offset and at or before
    // the unit's own. With previous 3000 and offset 4000 the entry at 4000 counts; with previous
    // 4000 it has already been used. Without a previous unit, an entry at 0 counts too.
    const Case cases[] = {
        {std::nullopt, 3999, 900}, {0, 3999, std::nullopt},    {3000, 4000, 4500},
        {4000, 5000, std::nullopt}, {std::nullopt, 0, 900},    {3999, 4001, 4500},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pts_for_offset(table, c.previous, c.offset), c.pts) << c.offset;
    // The packet begins at 10, after the unit at 9, so its time stamp is left for a later unit.
    EXPECT_EQ(pts_for_offset(PtsTable{{10, 5}}, std::nullopt, 9), std::nullopt);
    EXPECT_EQ(pts_for_offset(PtsTable{}, std::nullopt, 9), std::nullopt);
}

TEST(Demux, ReadsTimeStampFieldsIgnoringMarkers) {
    for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{0x1FFFFFFFF},
                                  std::uint64_t{0x123456789}, std::uint64_t{90000}}) {
        Bytes t = testkit::timestamp_field(2, v);
        EXPECT_EQ(read_timestamp(t.data()), v);
        // The lowest bit of bytes 0, 2 and 4 is a marker, not part of the value, so clearing it
        // must leave the result as it was.
        for (const std::size_t marker : {0u, 2u, 4u}) t[marker] = static_cast<std::uint8_t>(t[marker] & ~1u);
        t[0] = static_cast<std::uint8_t>(t[0] | 0xF0);  // the prefix nibble is not read either
        EXPECT_EQ(read_timestamp(t.data()), v);
    }
}

// ffprobe's view of a file: stream ids, and (pos, pts) of every packet it lists.
struct Probe {
    std::vector<std::uint8_t> ids;
    // Pairs are (pos, pts), the reverse of the order in which the text is parsed.
    std::set<std::pair<std::uint64_t, std::uint64_t>> stamped;
};

Probe probe(const std::filesystem::path& file) {
    Probe out;
    std::istringstream streams(testkit::run_ffprobe(
        "-show_entries stream=id -of csv=p=0 " + testkit::shell_quote(file)));
    // Base 16 accepts a 0x prefix, and the cast keeps the low byte: 0x1e0 becomes 0xE0, the form
    // stream_ids returns.
    for (std::string line; std::getline(streams, line);)
        if (!line.empty()) out.ids.push_back(static_cast<std::uint8_t>(std::stoul(line, nullptr, 16)));
    std::istringstream packets(testkit::run_ffprobe(
        "-show_entries packet=pos,pts -of csv=p=0 " + testkit::shell_quote(file)));
    for (std::string line; std::getline(packets, line);) {
        const auto comma = line.find(',');
        // A line that lacks a position or a time stamp cannot be matched, and stoull would throw
        // on "N/A".
        if (comma == std::string::npos || line.find("N/A") != std::string::npos) continue;
        // The pts stands before the comma and the position after it, whatever order the request
        // names: "9000,21" is stored as (21, 9000).
        out.stamped.emplace(std::stoull(line.substr(comma + 1)), std::stoull(line.substr(0, comma)));
    }
    return out;
}

TEST(Demux, AgreesWithFfprobeOnRealStreams) {
    for (const auto& path : {mpeg_fixtures::ipb_stream(), mpeg_fixtures::i_only_stream()}) {
        const Bytes file = testkit::read_file(path);
        const Probe p = probe(path);
        ASSERT_FALSE(p.ids.empty());
        auto ids = stream_ids(file);
        ASSERT_TRUE(ids) << ids.error().message();
        EXPECT_EQ(*ids, p.ids) << path;

        std::size_t stamped = 0;
        for (const PesPacket& packet : all_packets(file)) {
            if (!packet.pts) continue;
            ++stamped;
            // The check runs one way: each time-stamped packet of the reader must be in ffprobe's
            // list, but entries found only in that list do not fail the test.
            EXPECT_TRUE(p.stamped.contains({packet.offset, *packet.pts}))
                << "packet at " << packet.offset << " pts " << *packet.pts;
        }
        // Without a minimum, a reader that found no time stamps would pass the loop unchecked.
        EXPECT_GT(stamped, 3u);
    }
}

}  // namespace
}  // namespace vantrel::mpeg::ps
