/*
 * Checks how ISO 9660 directory records are parsed and how byte ranges are copied out of a disc
 * image. dir_record builds a well-formed record in memory, and the tests parse it whole, cut short
 * or with one byte changed. Errors are compared as full text or as equal error values, so a
 * changed wording, offset or size fails here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "vantrel/disc/iso9660.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::disc {
namespace {

using testkit::Bytes;

// A directory record as ISO 9660 lays it out, both-endian fields in full.
Bytes dir_record(Bytes id, std::uint32_t extent, std::uint32_t size, std::uint8_t flags) {
    testkit::ByteWriter w;
    // 33 fixed bytes precede the name, and a name of even length gets a pad byte so the record
    // length stays even: ROUTE gives 33 + 5 = 38, a six-byte name 33 + 6 + 1 = 40.
    const auto len = static_cast<std::uint8_t>(33 + id.size() + (id.size() % 2 == 0 ? 1 : 0));
    w.u8(len).u8(0).u32(extent).u32be(extent).u32(size).u32be(size);
    w.bytes({125, 1, 2, 3, 4, 5, 0}).u8(flags).u8(0).u8(0).u16(1).u16be(1);
    w.u8(static_cast<std::uint8_t>(id.size())).bytes(id);
    w.zeros(len - w.size());
    return w.take();
}

TEST(IsoDirRecord, ReadsNameExtentSizeAndDirectoryFlag) {
    struct Case {
        Bytes id;
        std::uint8_t flags;
        std::string name;
    };
    const Case cases[] = {
        {testkit::ascii("SETUP.EXE;1"), 0, "SETUP.EXE"},
        {testkit::ascii("DATA.;1"), 0, "DATA"},
        {testkit::ascii("README."), 0, "README"},
        {testkit::ascii("DATA1.CAB"), 0, "DATA1.CAB"},
        {testkit::ascii("ROUTE"), 2, "ROUTE"},
        {{0x93, 0x8c, 0x8b, 0x9e, ';', '1'}, 0, "\xe6\x9d\xb1\xe4\xba\xac"},
        {{0xff, 0xfe, 'A', 0, 0x71, 0x67}, 0, "A\xe6\x9d\xb1"},
    };
    for (const auto& c : cases) {
        auto r = IsoDirRecord::parse(dir_record(c.id, 45100, 500, c.flags), false);
        // The outer result tells whether the record could be read, the inner one whether it yields
        // an entry; both must hold before the double dereference below.
        ASSERT_TRUE(r) << c.name;
        ASSERT_TRUE(*r) << c.name;
        EXPECT_EQ(**r, (IsoDirRecord{c.name, 45100, 500, c.flags == 2})) << c.name;
    }
}

TEST(IsoDirRecord, DotEntriesYieldNothingUnlessKept) {
    EXPECT_FALSE(*IsoDirRecord::parse(dir_record({0x00}, 20, 2048, 2), false));
    EXPECT_FALSE(*IsoDirRecord::parse(dir_record({0x01}, 20, 2048, 2), false));
    auto root = IsoDirRecord::parse(dir_record({0x00}, 20, 2048, 2), true);
    ASSERT_TRUE(root && *root);
    EXPECT_EQ((*root)->extent, 20u);
    EXPECT_TRUE((*root)->is_dir);
    auto parent = IsoDirRecord::parse(dir_record({0x01}, 21, 2048, 2), true);
    ASSERT_TRUE(parent && *parent);
    EXPECT_EQ((*parent)->extent, 21u);
}

TEST(IsoDirRecord, RefusesShortRecordsAndNamesPastTheEnd) {
    Bytes rec = dir_record(testkit::ascii("A"), 1, 1, 0);
    // The smallest record is the fixed part plus a one-byte name, so this input is one byte short.
    EXPECT_EQ(to_string(IsoDirRecord::parse(std::span(rec).first(33), false).error()),
              "ISO 9660 directory record: need 34 bytes at offset 0x0, input is 33 bytes");
    rec[32] = 2;  // the name would need 35 bytes
    EXPECT_EQ(to_string(IsoDirRecord::parse(rec, false).error()),
              "ISO 9660 directory record: name past the record");
}

TEST(ReadImageRange, CopiesInsideTheImageAndRefusesPastItsEnd) {
    const Bytes image = {1, 2, 3, 4, 5};
    Bytes out(2);
    ASSERT_TRUE(read_image_range(image, 3, out));
    EXPECT_TRUE(out == (Bytes{4, 5}));
    // A range starting exactly at the end is accepted when it is empty.
    EXPECT_TRUE(read_image_range(image, 5, std::span(out).first(0)));
    EXPECT_EQ(to_string(read_image_range(image, 4, out).error()),
              "disc image: need 2 bytes at offset 0x4, input is 5 bytes");
    // Offset plus length would wrap round to 1 here and seem to lie inside the image, so the
    // bounds check cannot rest on that sum.
    EXPECT_EQ(read_image_range(image, std::numeric_limits<std::uint64_t>::max(), out).error(),
              FormatError::truncated("disc image", std::numeric_limits<std::uint64_t>::max(), 2, 5));
}

}  // namespace
}  // namespace vantrel::disc
