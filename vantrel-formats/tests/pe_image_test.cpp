/*
 * Checks PeImage::parse and the address lookups on the image it returns, using PE files that
 * SynthPe builds in memory. A test describes headers and sections with the builder, turns them
 * into bytes, parses those and compares the fields or the exact error text. The parsed image is a
 * view into the caller's bytes, so the buffer gets a name wherever the image is used afterwards.
 * Expected offsets are derived from the fixtures' layouts, so a layout change means recomputing
 * them. The last test has objdump read the same file as a cross-check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/alloc_count.hpp"
#include "vantrel/testkit/synth_pe.hpp"


namespace vantrel {
namespace {

using testkit::BuiltPe;
using testkit::Bytes;
using testkit::SynthPe;
using testkit::SynthSection;

// The step of 7 is odd, so values repeat only after 256 positions and a read at a slightly wrong
// offset gives different data. Sums wrap to eight bits.
Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// One section of file data, so that every header field lies well inside the file: the headers
// take 0x200 bytes and the section another 0x200.
SynthPe one_section() { return SynthPe().section(".text", 0x401000, pattern(0x200, 1)); }

// Offsets in the messages follow SynthPe's layout: e_lfanew 0x80, optional header at 0x98,
// PE32 data-directory count at 0xf4 and resource entry at 0x108, section table at 0x178.
TEST(PeImage, RejectsBrokenHeadersInCheckOrder) {
    // The whole error text is compared, so a case pins the failing offset and size along with the
    // kind of error.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // Many cut files end one byte short of a field's end, which pins its offset and width. The
    // section count takes 2 bytes at 0x86 and needs a file of 0x88 bytes, so 0x87 bytes must fail
    // exactly there. An optional-header size of 0xffff puts the section table at 0x98 + 0xffff =
    // 0x10097, past the end even of a file stretched to 0x600 bytes.
    const Case cases[] = {
        {"one byte", {0x4d}, "PE: need 2 bytes at offset 0x0, input is 1 bytes"},
        {"63 bytes", one_section().truncate(63).bytes(),
         "PE: need 4 bytes at offset 0x3c, input is 63 bytes"},
        {"40 bytes", one_section().truncate(40).bytes(),
         "PE: need 4 bytes at offset 0x3c, input is 40 bytes"},
        {"ZM", one_section().dos_magic(0x4d5a).bytes(), "PE (MZ): bad magic [5a, 4d]"},
        {"ZM, short", {0x5a, 0x4d, 0, 0}, "PE (MZ): bad magic [5a, 4d]"},
        {"signature past the end", one_section().e_lfanew(0x200).truncate(0x202).bytes(),
         "PE: need 4 bytes at offset 0x200, input is 514 bytes"},
        {"e_lfanew near 4 GiB", one_section().e_lfanew(0xfffffffe).bytes(),
         "PE: need 4 bytes at offset 0xfffffffe, input is 1024 bytes"},
        {"wrong signature", one_section().signature(0x01004550).bytes(),
         "PE signature: bad magic [50, 45, 00, 01]"},
        {"e_lfanew at the DOS header", one_section().e_lfanew(0).bytes(),
         "PE signature: bad magic [4d, 5a, 00, 00]"},
        {"section count", one_section().truncate(0x87).bytes(),
         "PE: need 2 bytes at offset 0x86, input is 135 bytes"},
        {"optional-header size", one_section().truncate(0x95).bytes(),
         "PE: need 2 bytes at offset 0x94, input is 149 bytes"},
        {"optional-header magic", one_section().truncate(0x99).bytes(),
         "PE: need 2 bytes at offset 0x98, input is 153 bytes"},
        {"ROM image magic", one_section().magic(0x107).bytes(),
         "PE: not a PE32 or PE32+ optional header"},
        {"magic checked before the image base", one_section().magic(0x107).truncate(0x9a).bytes(),
         "PE: not a PE32 or PE32+ optional header"},
        {"image base", one_section().truncate(0xb7).bytes(),
         "PE: need 4 bytes at offset 0xb4, input is 183 bytes"},
        {"PE32 directory count", one_section().truncate(0xf7).bytes(),
         "PE: need 4 bytes at offset 0xf4, input is 247 bytes"},
        {"PE32+ directory count", one_section().pe32_plus().truncate(0x107).bytes(),
         "PE: need 4 bytes at offset 0x104, input is 263 bytes"},
        {"resource RVA", one_section().truncate(0x10b).bytes(),
         "PE: need 4 bytes at offset 0x108, input is 267 bytes"},
        {"resource size", one_section().truncate(0x10f).bytes(),
         "PE: need 4 bytes at offset 0x10c, input is 271 bytes"},
        {"section name", one_section().truncate(0x17f).bytes(),
         "PE: need 8 bytes at offset 0x178, input is 383 bytes"},
        {"virtual size", one_section().truncate(0x183).bytes(),
         "PE: need 4 bytes at offset 0x180, input is 387 bytes"},
        {"virtual address", one_section().truncate(0x187).bytes(),
         "PE: need 4 bytes at offset 0x184, input is 391 bytes"},
        {"raw size", one_section().truncate(0x18b).bytes(),
         "PE: need 4 bytes at offset 0x188, input is 395 bytes"},
        {"raw offset", one_section().truncate(0x18f).bytes(),
         "PE: need 4 bytes at offset 0x18c, input is 399 bytes"},
        {"section table beyond the file", one_section().optional_header_size(0xffff).truncate(0x600).bytes(),
         "PE: need 8 bytes at offset 0x10097, input is 1536 bytes"},
        // Entry 16 at 0x3f8 has its name as the file's last 8 bytes.
        {"more sections than the file holds", one_section().section_count(40).bytes(),
         "PE: need 4 bytes at offset 0x400, input is 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = PeImage::parse(c.bytes);
        // error() has a meaning only when there is no value, so a file that parses must end the
        // test here.
        ASSERT_FALSE(image.has_value());
        EXPECT_EQ(to_string(image.error()), c.message);
    }
    // The variants themselves, not only their texts.
    EXPECT_EQ(PeImage::parse(Bytes{0x4d}).error(), FormatError::truncated("PE", 0, 2, 1));
    // The file is a temporary that lives until the whole comparison is done, which is enough
    // because no image is kept. The value 0x4d5a is stored low byte first, hence 5a, 4d.
    EXPECT_EQ(PeImage::parse(one_section().dos_magic(0x4d5a).bytes()).error(),
              FormatError::bad_magic("PE (MZ)", {0x5a, 0x4d}));
}

// A PE32 with code, read-only data, data with a zero-filled tail and uninitialised data.
SynthPe four_sections() {
    // The optional last argument is the virtual size. .data has 0x10 bytes of file data for 0x2000
    // bytes of memory, and .bss has no file data at all.
    return SynthPe()
        .section(".text", 0x401000, pattern(0x180, 1))
        .section(".rdata", 0x402000, pattern(0x300, 2))
        .section(".data", 0x403000, pattern(0x10, 3), 0x2000)
        .section(".bss", 0x405000, {}, 0x1000);
}

TEST(PeImage, ReadsTheSectionTableOfPe32) {
    const BuiltPe built = four_sections().build();
    auto image = PeImage::parse(built.bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_EQ(image->image_base, 0x400000u);
    // Equal pointers prove that the image refers to the bytes it was given and holds no copy, so
    // built must outlive image.
    EXPECT_EQ(image->data.data(), built.bytes.data());
    EXPECT_EQ(image->data.size(), built.bytes.size());
    EXPECT_FALSE(image->has_resources);
    struct Expect {
        const char* name;
        std::uint32_t va, virtual_size, raw_offset, raw_size;
    };
    // Raw sizes are the data lengths rounded up to 0x200, and offsets follow from them. The
    // headers end at 0x178 + 4 * 40 = 0x218, so .text starts at 0x400; its 0x180 bytes take 0x200,
    // which puts .rdata at 0x600, and the 0x300 bytes there take 0x400, which puts .data at 0xa00.
    // Virtual sizes stay unrounded.
    const Expect expect[] = {
        {".text", 0x401000, 0x180, 0x400, 0x200},
        {".rdata", 0x402000, 0x300, 0x600, 0x400},
        {".data", 0x403000, 0x2000, 0xa00, 0x200},
        {".bss", 0x405000, 0x1000, 0, 0},
    };
    ASSERT_EQ(image->sections.size(), std::size(expect));
    for (std::size_t i = 0; i < std::size(expect); ++i) {
        const PeSection& s = image->sections[i];
        SCOPED_TRACE(expect[i].name);
        EXPECT_EQ(s.name, expect[i].name);
        EXPECT_EQ(s.va, expect[i].va);
        EXPECT_EQ(s.virtual_size, expect[i].virtual_size);
        EXPECT_EQ(s.raw_offset, expect[i].raw_offset);
        EXPECT_EQ(s.raw_size, expect[i].raw_size);
    }
}

TEST(PeImage, Pe32PlusAddressesAreRelativeAndPe32AddressesWrap) {
    auto plus_bytes = SynthPe()
                          .pe32_plus()
                          .machine(0x8664)
                          .image_base(0x140000000)
                          .section(".text", 0x1000, pattern(0x20, 1))
                          .section(".data", 0x3000, pattern(0x20, 2))
                          .bytes();
    auto plus = PeImage::parse(plus_bytes);
    ASSERT_TRUE(plus.has_value()) << to_string(plus.error());
    // The base 0x140000000 does not fit in 32 bits. For PE32+ the image reports base 0 and leaves
    // sections at their RVAs, so .data is looked up at 0x3000.
    EXPECT_EQ(plus->image_base, 0u);
    ASSERT_EQ(plus->sections.size(), 2u);
    EXPECT_EQ(plus->sections[0].va, 0x1000u);
    EXPECT_EQ(plus->sections[1].va, 0x3000u);
    EXPECT_EQ(plus->u32_at_va(0x3000).value(), 0x17100902u);  // pattern(…, 2): 02 09 10 17

    // The section is placed by RVA because base plus RVA overflows: 0xfffff000 + 0x2000 is
    // 0x100001000, of which the low 32 bits are 0x1000.
    SynthSection high;
    high.name = ".high";
    high.rva = 0x2000;
    high.bytes = pattern(0x10, 5);
    auto wrapped_bytes = SynthPe().image_base(0xfffff000).section(std::move(high)).bytes();
    auto wrapped = PeImage::parse(wrapped_bytes);
    ASSERT_TRUE(wrapped.has_value()) << to_string(wrapped.error());
    EXPECT_EQ(wrapped->image_base, 0xfffff000u);
    EXPECT_EQ(wrapped->sections[0].va, 0x1000u);
}

TEST(PeImage, TakesTheResourceDirectoryOnlyWhenTheHeaderHoldsIt) {
    struct Case {
        const char* name;
        SynthPe pe;
        bool has_resources;
    };
    // Entry 2 is accepted when the count is at least 3, the optional header reaches the entry's
    // end, and neither RVA nor size is zero. The directories start 96 bytes into a PE32 optional
    // header and 112 into a PE32+ one, and an entry takes 8 bytes, so the smallest sizes are 96 +
    // 3 * 8 = 120 and 112 + 3 * 8 = 136.
    const Case cases[] = {
        {"PE32", one_section().resource_directory(0x5000, 0x120), true},
        {"PE32+", one_section().pe32_plus().resource_directory(0x5000, 0x120), true},
        {"zero RVA", one_section().resource_directory(0, 0x120), false},
        {"zero size", one_section().resource_directory(0x5000, 0), false},
        {"count of 3", one_section().data_directory_count(3).resource_directory(0x5000, 0x120),
         true},
        {"count of 2", one_section().data_directory_count(2).resource_directory(0x5000, 0x120),
         false},
        {"PE32 header to the end of entry 2",
         one_section().optional_header_size(120).resource_directory(0x5000, 0x120), true},
        {"PE32 header a byte short",
         one_section().optional_header_size(119).resource_directory(0x5000, 0x120), false},
        {"PE32+ header to the end of entry 2",
         one_section().pe32_plus().optional_header_size(136).resource_directory(0x5000, 0x120),
         true},
        {"PE32+ header a byte short",
         one_section().pe32_plus().optional_header_size(135).resource_directory(0x5000, 0x120),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes need a name because image still points into them in the checks below.
        const Bytes bytes = c.pe.bytes();
        auto image = PeImage::parse(bytes);
        ASSERT_TRUE(image.has_value()) << to_string(image.error());
        EXPECT_EQ(image->has_resources, c.has_resources);
        // For a rejected directory the test asks nothing of the two fields; only the flag counts.
        if (c.has_resources) {
            EXPECT_EQ(image->resource_rva, 0x5000u);
            EXPECT_EQ(image->resource_size, 0x120u);
        }
        // The section table starts where the declared optional header ends, so the shortened
        // headers must still lead to the same section.
        ASSERT_EQ(image->sections.size(), 1u);
        EXPECT_EQ(image->sections[0].va, 0x401000u);
    }
    // A header that declares no entry 2 is not read there, even when the file ends before it.
    const Bytes short_file = one_section().data_directory_count(2).section_count(0).truncate(0xf8).bytes();
    // The file ends at 0xf8, directly after the count at 0xf4, so reading the entry at 0x108 would
    // fail. The section count of 0 keeps the parser away from the section table, which is cut off
    // too.
    auto image = PeImage::parse(short_file);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    EXPECT_FALSE(image->has_resources);
}

TEST(PeImage, DecodesSectionNamesAsUtf8AndTellsADreamcastImage) {
    struct Case {
        std::string header_name;
        std::string name;
    };
    // A header name is a field of 8 bytes padded with NULs, so "abcdefgh" fills it with no
    // terminator. Names with an inner NUL need an explicit length, as a plain literal would stop
    // at the NUL. Bad UTF-8 never fails the parse; it turns into U+FFFD.
    const Case cases[] = {
        {".text", ".text"},
        {"abcdefgh", "abcdefgh"},
        {"", ""},
        {std::string(".a\0b", 4), std::string(".a\0b", 4)},  // only trailing NULs go
        {"\xff.x", "\xef\xbf\xbd.x"},
        {"\xe3\x81\x82", "\xe3\x81\x82"},
        {"\xe3\x81", "\xef\xbf\xbd"},             // one U+FFFD for the cut sequence
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // no surrogates
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // no overlong forms
        {"\xf0\x9f\x9a\x83", "\xf0\x9f\x9a\x83"},
        {".vtrdc", ".vtrdc"},
    };
    SynthPe pe;
    std::uint32_t va = 0x401000;
    for (const auto& c : cases) {
        // section() changes the builder in place, so the sections pile up in table order and index
        // i below matches case i.
        pe.section(c.header_name, va, pattern(4, 0));
        va += 0x1000;
    }
    const Bytes bytes = pe.bytes();
    auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    ASSERT_EQ(image->sections.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(image->sections[i].name, cases[i].name);

    struct Dreamcast {
        std::vector<std::string> names;
        bool is_dreamcast;
    };
    // The flag needs one section whose whole decoded name is .vtrdc. Another case, a longer name,
    // a missing dot or bytes after an inner NUL do not match, and an image without sections still
    // parses.
    const Dreamcast images[] = {
        {{".text", ".vtrdc"}, true},
        {{".vtrdc"}, true},
        {{".text", ".data"}, false},
        {{}, false},
        {{".VTRDC"}, false},
        {{".vtrdc2"}, false},
        {{"vtrdc"}, false},
        {{std::string(".vtrdc\0x", 8)}, false},
    };
    for (const auto& d : images) {
        SynthPe p;
        // Sections may share one address here because the check depends on names alone.
        for (const auto& n : d.names) p.section(n, 0x401000, pattern(4, 0));
        const Bytes b = p.bytes();
        auto img = PeImage::parse(b);
        ASSERT_TRUE(img.has_value()) << to_string(img.error());
        EXPECT_EQ(img->is_dreamcast(), d.is_dreamcast) << ::testing::PrintToString(d.names);
    }
}

// Sections in table order: .text with more raw than virtual bytes; .data with a zero-filled
// tail that .over overlaps; .late right after that tail; .cut whose data the file ends in;
// .far whose data would lie past 4 GiB. The file is 0xd00 bytes long.
BuiltPe lookup_fixture() {
    // Offset and raw size are set by hand so that the header promises 0x200 bytes at 0xc00 while
    // only 0x100 follow.
    SynthSection cut;
    cut.name = ".cut";
    cut.va = 0x404000;
    cut.bytes = pattern(0x100, 5);
    cut.raw_offset = 0xc00;
    cut.raw_size = 0x200;
    // This section has no bytes in the file, so it adds nothing to the file's length. Its raw
    // range runs from 0xffffff00 to 0x100000100, which a 32-bit sum could not hold.
    SynthSection far;
    far.name = ".far";
    far.va = 0x405000;
    far.virtual_size = 0x200;
    far.raw_offset = 0xffffff00;
    far.raw_size = 0x200;
    // Six table entries end at 0x178 + 6 * 40 = 0x268, so data starts at 0x400. .text, .data,
    // .over and .late follow at 0x400, 0x600, 0x800 and 0xa00, which brings .cut to 0xc00.
    return SynthPe()
        .section(".text", 0x401000, pattern(0x200, 1), 0x100)
        .section(".data", 0x402000, pattern(0x200, 2), 0x1000)
        .section(".over", 0x402800, pattern(0x200, 3))
        .section(".late", 0x403000, pattern(0x200, 4))
        .section(std::move(cut))
        .section(std::move(far))
        .build();
}

TEST(PeImage, BytesAtVaTakeTheFirstCoveringSectionAndOnlyItsFileData) {
    const BuiltPe built = lookup_fixture();
    // The offsets and the length of 3328 in the cases below hold only for this size.
    ASSERT_EQ(built.bytes.size(), 0xd00u);
    auto image = PeImage::parse(built.bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());
    // Adding this length to an address would wrap, so the lookup has to reject it without trusting
    // such a sum. The expected text with its sixteen f digits assumes a 64-bit size_t.
    constexpr std::size_t top = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::uint32_t va;
        std::size_t len;
        std::size_t file_offset;  // when the read succeeds
        std::string message;      // when it fails
    };
    // A section covers the larger of its virtual and raw sizes: .text reaches 0x401200 by its raw
    // size, .data reaches 0x403000 by its virtual size. The first match in table order decides,
    // even when a later section has data for the address. A range outside the raw data names the
    // section; a range inside it that the file does not hold reports the file offset, as 0xc00 +
    // 0xfe = 0xcfe for 0x4040fe.
    const Case cases[] = {
        {0x401000, 4, 0x400, ""},
        {0x401010, 0, 0x410, ""},
        {0x4011fc, 4, 0x5fc, ""},  // past the virtual size, inside the raw size
        {0x4011fe, 4, 0, "PE: VA 0x4011fe+0x4 not backed by file data in .text"},
        {0x401000, top, 0, "PE: VA 0x401000+0xffffffffffffffff not backed by file data in .text"},
        {0x401200, 1, 0, "PE: VA 0x401200 not in any section"},
        {0x402100, 0x100, 0x700, ""},
        {0x4021ff, 2, 0, "PE: VA 0x4021ff+0x2 not backed by file data in .data"},
        {0x402800, 4, 0, "PE: VA 0x402800+0x4 not backed by file data in .data"},  // not .over
        {0x402fff, 1, 0, "PE: VA 0x402fff+0x1 not backed by file data in .data"},
        {0x403000, 4, 0xa00, ""},  // past both sizes of .data
        {0x404000, 0x100, 0xc00, ""},
        {0x4040fe, 4, 0, "PE: need 4 bytes at offset 0xcfe, input is 3328 bytes"},
        {0x405100, 0x100, 0, "PE: need 256 bytes at offset 0x100000000, input is 3328 bytes"},
        {0x3fffff, 1, 0, "PE: VA 0x3fffff not in any section"},
        {0x4b0000, 4, 0, "PE: VA 0x4b0000 not in any section"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "va 0x" << c.va << " len 0x" << c.len);
        auto view = image->bytes_at_va(c.va, c.len);
        // An empty message marks a case that must succeed.
        if (c.message.empty()) {
            ASSERT_TRUE(view.has_value()) << to_string(view.error());
            // The pointer is compared, not the content, so a copy or a wrong section would fail,
            // and so would a zero-length read at the wrong place.
            EXPECT_EQ(view->data(), built.bytes.data() + c.file_offset);
            EXPECT_EQ(view->size(), c.len);
        } else {
            ASSERT_FALSE(view.has_value());
            EXPECT_EQ(to_string(view.error()), c.message);
        }
    }
}

TEST(PeImage, ValuesAndTablesAtVaPassAddressErrorsOnUnlabelled) {
    BuiltPe built = lookup_fixture();
    built.poke_u32(0x402010, 0xdeadbeef);
    built.poke(0x403000, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The file data of .data ends at 0x402200, and four bytes from 0x4021fe would reach 0x402202.
    // The builder refuses the write, as the image refuses the read below.
    EXPECT_THROW(built.poke_u32(0x4021fe, 0), std::out_of_range);
    auto image = PeImage::parse(built.bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());

    EXPECT_EQ(image->u32_at_va(0x402010).value(), 0xdeadbeefu);
    EXPECT_EQ(to_string(image->u32_at_va(0x4021fe).error()),
              "PE: VA 0x4021fe+0x4 not backed by file data in .data");

    // A failure to find the table keeps the "PE" label; the caller's label applies only to reads
    // inside a table that was found.
    EXPECT_EQ(to_string(image->table_at_va(0x4b0000, 12, "rule table").error()),
              "PE: VA 0x4b0000 not in any section");
    EXPECT_EQ(to_string(image->table_at_va(0x4040fe, 4, "rule table").error()),
              "PE: need 4 bytes at offset 0xcfe, input is 3328 bytes");
    auto table = image->table_at_va(0x403000, 12, "rule table");
    ASSERT_TRUE(table.has_value()) << to_string(table.error());
    EXPECT_STREQ(table->what(), "rule table");
    EXPECT_EQ(table->pos(), 0u);
    EXPECT_EQ(table->data().data(), built.bytes.data() + 0xa00);
    EXPECT_EQ(table->size(), 12u);
    // The last four bytes are 9, 10, 11, 12, read low byte first.
    EXPECT_EQ(table->u32_at(8).value(), 0x0c0b0a09u);
    // Offsets count from the table's start, and its end is the limit although the file goes on: 10
    // + 4 is 14, more than 12.
    EXPECT_EQ(table->u32_at(10).error(), FormatError::truncated("rule table", 10, 4, 12));
    EXPECT_EQ(to_string(table->u32_at(10).error()),
              "rule table: need 4 bytes at offset 0xa, input is 12 bytes");
}

TEST(PeImage, ReadsAtVaAllocateNothingOnSuccess) {
#ifdef VANTREL_COUNTS_ALLOCATIONS
    const BuiltPe built = lookup_fixture();
    auto image = PeImage::parse(built.bytes);
    ASSERT_TRUE(image.has_value());
    // Summing the values uses what was read, and the final check for a non-zero sum shows that
    // lookups did return data.
    std::uint32_t sum = 0;
    // No gtest assertion stands between the two counter readings, so that the difference covers
    // the lookups alone.
    const std::size_t before = testkit::allocations_so_far();
    // All reads stay within the first 0x100 bytes of their sections, where 0x200 bytes of file
    // data exist. A failing lookup would build a message and spoil the count.
    for (std::uint32_t i = 0; i < 64; ++i) {
        auto view = image->bytes_at_va(0x403000 + i, 16);
        if (view) sum += (*view)[0];
        auto value = image->u32_at_va(0x401000 + 4 * i);
        if (value) sum += *value;
        auto table = image->table_at_va(0x402000 + i, 32, "rule table");
        if (table) {
            auto v = table->u32_at(4);
            if (v) sum += *v;
            auto s = table->slice_at(8, 8);
            if (s) sum += (*s)[0];
        }
    }
    const std::size_t during = testkit::allocations_so_far() - before;
    EXPECT_EQ(during, 0u);
    EXPECT_NE(sum, 0u);
    // The counter sees allocations at all: a failed lookup builds its message.
    const std::size_t before_error = testkit::allocations_so_far();
    EXPECT_FALSE(image->bytes_at_va(0x4b0000, 4).has_value());
    EXPECT_GT(testkit::allocations_so_far(), before_error);
#else
    // Without the counter the test fails, so that a build which measures nothing cannot pass for
    // one that does.
    FAIL() << "allocation counting needs the dynamic loader's RTLD_NEXT";
#endif
}

// objdump's view of the same file: VMA (image base included) and file offset per section.
TEST(PeImage, SynthPe32SectionsMatchWhatObjdumpReads) {
    const BuiltPe built = four_sections().build();
    auto image = PeImage::parse(built.bytes);
    ASSERT_TRUE(image.has_value()) << to_string(image.error());

    testkit::TempDir dir;
    const auto path = dir / "four.exe";
    testkit::write_file(path, built.bytes);
    // Starting at -1 means that a 0 can only come from run_command.
    int status = -1;
    // Error output is merged into the text so that a failed assertion shows why objdump did not
    // run.
    const std::string out = testkit::run_command("objdump -h '" + path.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;

    struct Row {
        std::uint32_t vma, file_offset;
    };
    std::map<std::string, Row> rows;
    // The captures are name, VMA and file offset; the size before the VMA and the load address
    // after it are matched but dropped. Headings and flag lines do not start with a number and
    // fall through.
    const std::regex row(R"(^\s*\d+\s+(\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s)");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The match refers into line, so its captures are used up before the next getline
        // overwrites it.
        std::smatch m;
        if (std::regex_search(line, m, row))
            rows[m[1]] = {static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)),
                          static_cast<std::uint32_t>(std::stoul(m[3], nullptr, 16))};
    }
    // The map is keyed by name, so a repeated name or an unparsed row would show up here as a
    // lower count.
    ASSERT_EQ(rows.size(), image->sections.size()) << out;
    for (const PeSection& s : image->sections) {
        SCOPED_TRACE(s.name);
        // Checked first because operator[] would insert a zero row for a missing name.
        ASSERT_TRUE(rows.contains(s.name)) << out;
        EXPECT_EQ(rows[s.name].vma, s.va);
        EXPECT_EQ(rows[s.name].file_offset, s.raw_offset);
    }
}

}  // namespace
}  // namespace vantrel
