/*
 * Checks bounds-checked reading from a byte buffer: reads at a given offset, reads that advance a
 * position, and a count read with a short and a long form. Buffers are built byte by byte, wrapped
 * in a Reader together with a label, and read back. Results come back as expected values, and
 * failures are compared as message text, so the wording of the messages is pinned as well. The
 * label given to the Reader appears in truncation messages. The buffers must outlive their
 * readers, because a slice points straight into them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/formats/reader.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Flattens a result of whatever value type to text, so that reads of different widths fit in one
// table. A read that succeeds unexpectedly gives "ok" and shows up as a mismatch, without touching
// an absent error.
template <class T>
std::string message_of(const std::expected<T, FormatError>& r) {
    return r ? std::string("ok") : to_string(r.error());
}

TEST(Reader, ReadsLittleEndianValuesAtOffsetsWithoutMovingThePosition) {
    const Bytes bytes = ByteWriter().u8(0xAB).u16(0xFEDC).u32(0xFFFFFFFE).f32(1.5f).take();
    Reader r(bytes, "rule table");
    // A non-zero start lets the last check tell an untouched position from one that was reset to
    // 0.
    r.set_pos(3);
    EXPECT_EQ(r.u8_at(0).value(), 0xAB);
    EXPECT_EQ(r.u16_at(1).value(), 0xFEDC);
    // The same two bytes read as signed: 0xFEDC is 65244, and 65244 - 65536 = -292.
    EXPECT_EQ(r.i16_at(1).value(), -292);
    EXPECT_EQ(r.u32_at(3).value(), 0xFFFFFFFEu);
    EXPECT_EQ(r.i32_at(3).value(), -2);
    EXPECT_EQ(r.f32_at(7).value(), 1.5f);
    auto s = r.slice_at(1, 2).value();
    EXPECT_EQ(s.data(), bytes.data() + 1);  // a view, not a copy
    EXPECT_EQ(s.size(), 2u);
    // Offset 11 is the end of the data (1 + 2 + 4 + 4 bytes). An empty slice is allowed there,
    // while one past the end is refused even for zero bytes.
    EXPECT_EQ(r.slice_at(11, 0).value().size(), 0u);
    EXPECT_EQ(r.pos(), 3u);
}

TEST(Reader, ReadsOutsideTheDataNameTheReaderOffsetAndWidth) {
    const Bytes twelve(12, 0);
    const Reader r(twelve, "rule table");
    // Adding the width to offsets this large wraps: top - 1 plus 4 comes out as 2, which would
    // pass a plain end <= size check on 12 bytes. The messages below spell out a 64-bit size_t.
    constexpr std::size_t top = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::function<std::string()> read;
        std::string message;
    };
    const Case cases[] = {
        {[&] { return message_of(r.u32_at(10)); },
         "rule table: need 4 bytes at offset 0xa, input is 12 bytes"},
        {[&] { return message_of(r.i32_at(9)); },
         "rule table: need 4 bytes at offset 0x9, input is 12 bytes"},
        {[&] { return message_of(r.u16_at(11)); },
         "rule table: need 2 bytes at offset 0xb, input is 12 bytes"},
        {[&] { return message_of(r.u8_at(12)); },
         "rule table: need 1 bytes at offset 0xc, input is 12 bytes"},
        {[&] { return message_of(r.slice_at(4, 9)); },
         "rule table: need 9 bytes at offset 0x4, input is 12 bytes"},
        {[&] { return message_of(r.slice_at(13, 0)); },
         "rule table: need 0 bytes at offset 0xd, input is 12 bytes"},
        // Ends that do not fit in a machine word fail rather than wrap onto the data.
        {[&] { return message_of(r.slice_at(top - 1, 4)); },
         "rule table: need 4 bytes at offset 0xfffffffffffffffe, input is 12 bytes"},
        {[&] { return message_of(r.slice_at(4, top)); },
         "rule table: need 18446744073709551615 bytes at offset 0x4, input is 12 bytes"},
        {[&] { return message_of(r.u32_at(top - 2)); },
         "rule table: need 4 bytes at offset 0xfffffffffffffffd, input is 12 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.message);

    // The error also carries its parts as data, so callers need not parse the message.
    const auto e = r.u32_at(10).error();
    ASSERT_TRUE(e.is<FormatError::Truncated>());
    const auto& t = e.as<FormatError::Truncated>();
    EXPECT_STREQ(t.what, "rule table");
    EXPECT_EQ(t.offset, 10u);
    EXPECT_EQ(t.need, 4u);
    EXPECT_EQ(t.len, 12u);
}

// The buffer holds 14 bytes: three whole words and a half one. After 12 bytes both kinds of read
// fail with the same message, and the position stays at 12, so a failed read consumes nothing.
TEST(Reader, AdvancingReadsMoveOnlyOnSuccess) {
    const Bytes bytes = ByteWriter().u32(7).u32(0).u32(0x100).u16(1).take();
    Reader r(bytes, "REPLAY.DAT");
    EXPECT_EQ(r.read_u32().value(), 7u);
    EXPECT_EQ(r.read_bool().value(), false);
    // A bool takes four bytes, and the whole word counts: 0x100 is true although its lowest byte
    // is zero.
    EXPECT_EQ(r.read_bool().value(), true);
    EXPECT_EQ(r.pos(), 12u);
    EXPECT_EQ(message_of(r.read_u32()), "REPLAY.DAT: need 4 bytes at offset 0xc, input is 14 bytes");
    EXPECT_EQ(message_of(r.read_bool()), "REPLAY.DAT: need 4 bytes at offset 0xc, input is 14 bytes");
    EXPECT_EQ(r.pos(), 12u);
}

// A count is a u16, or 0xFFFF followed by a u32. It passes if it is at most bytes left / 4 + 1,
// where the bytes left are those after the count itself: with 16 left, 5 passes and 6 fails. The +
// 1 is why a count of 1 passes with nothing left.
TEST(Reader, CountReadsShortAndLongFormsAndChecksThemAgainstTheBytesLeft) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t start;
        std::string result;  // the count, or the message
        // Each part of the count that was read stays consumed on failure: 2 when the long form
        // lacks its u32, 6 when a long count is refused.
        std::size_t pos_after;
    };
    // Only the length of the tail matters, since it sets the bound; its 0xEE bytes are never read
    // by the count.
    auto with_tail = [](Bytes head, std::size_t tail) {
        head.resize(head.size() + tail, 0xEE);
        return head;
    };
    const Case cases[] = {
        {"long form", with_tail({0xFF, 0xFF, 5, 0, 0, 0}, 16), 0, "5", 6},
        {"long form without its u32", {0xFF, 0xFF}, 0,
         "replay: need 4 bytes at offset 0x2, input is 2 bytes", 2},
        {"long form with 3 bytes", {0xFF, 0xFF, 1, 0, 0}, 0,
         "replay: need 4 bytes at offset 0x2, input is 5 bytes", 2},
        {"long form, nothing after", {0xFF, 0xFF, 1, 0, 0, 0}, 0, "1", 6},
        {"long form too large", with_tail({0xFF, 0xFF, 6, 0, 0, 0}, 16), 0,
         "REPLAY.DAT: count 6 at 0x6", 6},
        {"short form at the bound", with_tail({5, 0}, 16), 0, "5", 2},
        {"short form past the bound", with_tail({6, 0}, 16), 0, "REPLAY.DAT: count 6 at 0x2", 2},
        {"at a later position", with_tail({0, 0, 0, 3, 0}, 8), 3, "3", 5},
        // 0xFFFE is a plain count: the bound is checked right after the u16.
        {"0xfffe is not the long form", with_tail({0xFE, 0xFF}, 16), 0,
         "REPLAY.DAT: count 65534 at 0x2", 2},
        {"0xfffe with room for it", with_tail({0xFE, 0xFF}, 4 * 65533), 0, "65534", 2},
        {"zero with nothing left", {0, 0}, 0, "0", 2},
        {"one with nothing left", {1, 0}, 0, "1", 2},
        {"two with nothing left", {2, 0}, 0, "REPLAY.DAT: count 2 at 0x2", 2},
        {"empty", {}, 0, "replay: need 2 bytes at offset 0x0, input is 0 bytes", 0},
        {"one byte left", {0, 0, 0}, 2, "replay: need 2 bytes at offset 0x2, input is 3 bytes", 2},
        {"position past the end", {0, 0, 0}, 20,
         "replay: need 2 bytes at offset 0x14, input is 3 bytes", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes, "replay");
        // Setting a position past the end is accepted here; the read that follows reports it.
        r.set_pos(c.start);
        auto n = r.count();
        EXPECT_EQ(n ? std::to_string(*n) : to_string(n.error()), c.result);
        EXPECT_EQ(r.pos(), c.pos_after);
    }
}

}  // namespace
}  // namespace vantrel
