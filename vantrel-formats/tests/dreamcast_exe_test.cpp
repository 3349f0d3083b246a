/*
 * Checks how a Dreamcast program's data is laid out as a PE image at the PC's addresses, following
 * the records of a DreamcastMap. dc_exe() builds the source program and full_map() a map with a
 * record of each kind, whose addresses fit the fields in that program. Results are read back
 * through PeImage or compared byte for byte with headers assembled by hand. Further tests probe
 * the section and address-space limits, and the last one has pefile read the same image, so that a
 * mistake shared by the writer and PeImage would still show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stack_tables.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::dreamcast {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;

// Both Dreamcast addresses lie below the 0x400000 base of the written image, so their RVAs are
// stored modulo 2^32: 0xA0000 becomes 0xFFCA0000.
constexpr std::uint32_t kDcRdata = 0x90000;
constexpr std::uint32_t kDcData = 0xA0000;

// Byte i of the Dreamcast .rdata, so a copy shows where it came from.
std::uint8_t dc_byte(std::uint32_t i) { return static_cast<std::uint8_t>(i * 7 + i / 251 + 1); }

// A Dreamcast executable as the SH-4 build has it: machine 0x1A6, sections below 0x400000.
Bytes dc_exe(bool with_data_sections = true) {
    testkit::SynthPe pe;
    pe.machine(0x1A6).image_base(0x10000);
    pe.section(".text", 0x11000, testkit::repeat(0x09, 0x100));
    if (with_data_sections) {
        Bytes rdata(0x300);
        // Multiplying by 7 alone would repeat after 256 bytes; the i / 251 term shifts the
        // pattern, so offset 0 gives 1 and offset 256 gives 2.
        for (std::uint32_t i = 0; i < rdata.size(); ++i) rdata[i] = dc_byte(i);
        ByteWriter data;
        // Three 32-bit fields at offsets 0, 4 and 8 (a pointer into .rdata, a code address and a
        // null) are followed by three 16-bit sprite ids at 0xC, 0xE and 0x10. The pointer and
        // sprite records of full_map() name these offsets, so the order has to stay as it is.
        data.u32(kDcRdata + 0x3F).u32(0x8C010000).u32(0).u16(0x105).u16(0x7777).u16(0x502);
        pe.section(".rdata", kDcRdata, std::move(rdata));
        pe.section(".data", kDcData, data.take());
    }
    return pe.bytes();
}

// Success turns into a word that matches no error text, so a case that should fail but maps shows
// up in the comparison.
std::string message_of(const std::expected<MappedExe, FormatError>& got) {
    return got ? "mapped" : got.error().message();
}

Bytes slice(const PeImage& image, std::uint32_t va, std::size_t len) {
    auto b = image.bytes_at_va(va, len);
    if (!b) {
        // A function that returns a value cannot use the ASSERT macros, so this records the
        // failure and returns no bytes, which the caller's comparison then reports as well.
        ADD_FAILURE() << b.error().message();
        return {};
    }
    return {b->begin(), b->end()};
}

// The header block written for `sections` entries: every field the writer sets.
ByteWriter header_block(std::uint16_t sections, std::uint32_t image_size) {
    ByteWriter h;
    // The DOS header is 0x40 bytes long, and its last field, at 0x3C, points to the PE signature
    // right behind it.
    h.text("MZ").zeros(0x3A).u32(0x40).text("PE").u16(0);
    h.u16(0x1A6).u16(sections).zeros(12).u16(0xE0).u16(0x0102);
    // The optional header starts at 0x58. The gaps of zeros bring the image base, the section and
    // file alignments and, further on, the image size to their standard offsets.
    h.u16(0x10B).zeros(0x1A).u32(0x400000).u32(0x1000).u32(0x200).zeros(0x10);
    h.u32(image_size).u32(0x400).zeros(0x1C).u32(16);
    EXPECT_EQ(h.size(), 0xB8u);
    // Sixteen empty data directories of 8 bytes take 0x80 bytes, so the section table starts at
    // 0x138.
    h.zeros(0x138 - 0xB8);
    return h;
}

TEST(DreamcastExe, EmptyMapWithoutDataSectionsGivesTheBareHeader) {
    auto got = map_dreamcast_exe(dc_exe(false), DreamcastMap{});
    ASSERT_TRUE(got) << got.error().message();
    ByteWriter want = header_block(1, 0x1000);
    // With nothing to map, the empty .vtrdc section is still written, at RVA 0x1000, the first
    // page after the headers. Its 40-byte entry ends at 0x160, and zeros fill the rest of the
    // 0x400 header bytes.
    want.text(".vtrdc").zeros(2).u32(0).u32(0x1000).u32(0).u32(0).zeros(16).zeros(0x400 - 0x160);
    ASSERT_EQ(got->exe.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got->exe[i], want.data()[i]) << std::hex << "at 0x" << i;
    EXPECT_TRUE(got->unresolved_ptrs.empty());
    EXPECT_TRUE(got->unresolved_sprs.empty());
}

TEST(DreamcastExe, WritesTheSectionTableAndPaddedData) {
    const std::vector<ImageSection> sections = {
        {".rdata", 0x44e000, Bytes(0x201, 0xAA)},
        {"longername", 0x500000, Bytes(0x200, 0xBB)},  // kept to eight bytes
        {"empty", 0x600000, {}},
        {"dc.rdata", 0x90000, {1, 2, 3, 4, 5}},  // below the base: its RVA wraps
    };
    // The highest section end is 0x600000, from the empty section, so the image size is 0x600000 -
    // 0x400000 = 0x200000.
    ByteWriter want = header_block(4, 0x200000);
    auto entry = [&](const char* name, std::uint32_t size, std::uint32_t rva, std::uint32_t raw,
                     std::uint32_t offset) {
        Bytes n(8, 0);
        for (std::size_t i = 0; name[i] && i < 8; ++i) n[i] = static_cast<std::uint8_t>(name[i]);
        want.bytes(n).u32(size).u32(rva).u32(raw).u32(offset).zeros(16);
    };
    // The size field keeps the true length while the raw size is rounded up to 0x200: 0x201 bytes
    // take 0x400 in the file, so the next section's data starts at 0x800.
    entry(".rdata", 0x201, 0x4e000, 0x400, 0x400);
    entry("longerna", 0x200, 0x100000, 0x200, 0x800);
    // A section without bytes gets raw size and file offset 0 and uses up no file space, so the
    // next one starts where longerna's data ended.
    entry("empty", 0, 0x200000, 0, 0);
    entry("dc.rdata", 5, 0xFFC90000, 0x200, 0xA00);
    want.zeros(0x400 - want.size());
    want.bytes(Bytes(0x201, 0xAA)).zeros(0x1FF).bytes(Bytes(0x200, 0xBB)).bytes({1, 2, 3, 4, 5}).zeros(0x1FB);
    EXPECT_EQ(write_pe_image(sections), want.data());
}

TEST(DreamcastExe, ImageEnd) {
    struct Case { const char* name; std::vector<ImageSection> sections; std::uint32_t end; };
    // Ends are rounded up to pages of 0x1000, and the largest one wins. In the last case
    // 0xFFFFF000 + 0x1001 wraps past zero to a low end, which loses to 0x91000. Without sections
    // the result is the page after the headers.
    const Case cases[] = {
        {"no sections", {}, 0x401000},
        {"an empty section ends where it starts", {{"a", 0x500000, {}}}, 0x500000},
        {"one byte takes a page", {{"a", 0x500000, Bytes(1)}}, 0x501000},
        {"a whole page is kept", {{"a", 0x500000, Bytes(0x1000)}, {"b", 0x440000, Bytes(0x3001)}}, 0x501000},
        {"the larger end whatever the order", {{"b", 0x440000, Bytes(0x3001)}, {"a", 0x500000, {}}}, 0x500000},
        {"sums wrap in 32 bits", {{"a", 0xFFFFF000, Bytes(0x1001)}, {"b", 0x90000, Bytes(1)}}, 0x91000},
    };
    for (const auto& c : cases) EXPECT_EQ(image_end(c.sections), c.end) << c.name;
}

// Every kind of record over the Dreamcast executable of dc_exe().
DreamcastMap full_map() {
    DreamcastMap m;
    m.sections = {{".rdata", 0x44e000, 0x1000}, {".data", 0x484000, 0x100}};
    // Plain PC sprite ids end below 0x40, and the extra entries are numbered from there: 0x502 is
    // the third, so it becomes 0x42.
    m.pc_sprites = 0x40;
    // A run of 0x10 sprites starting at PC id 0x10 and Dreamcast id 0x100, so 0x105 becomes 0x15.
    // An id such as 0x7777 lies in no run.
    m.sprites = {{0x10, 0x100, 0x10}};
    m.extra = {0x500, 0x501, 0x502};
    // .rdata 0x44e100..: 0x40 bytes of the Dreamcast .rdata; .data 0x484000..: the Dreamcast
    // .data with its fields.
    m.segs = {{0x44e100, 0x40, kDcRdata}, {0x484000, 0x12, kDcData}};
    // Maps the code address held in the second field of the Dreamcast .data to its PC counterpart.
    m.codes = {{0x8C010000, 0x401234}};
    // Through the first segment, through the code pair, a zero; one outside every section.
    m.ptrs = {0x484000, 0x484004, 0x484008, 0x490000};
    // A run id, an id in no run, the third extra entry, one outside every section.
    m.sprs = {0x48400c, 0x48400e, 0x484010, 0x490000};
    m.layouts = {{0x44e800, kDcRdata, {Placeholder{131}, DcRow{0}}}};
    m.stacks = {{0x4124f0, {-1, 16, 0x12345678}}, {0x408f40, {7}}};
    m.modes = {{0x44e200, -640}};
    m.consts = {{0x44e300, {0xAB, 0xCD, 0xEF}}};
    return m;
}

TEST(DreamcastExe, MapsEveryRecordKindAndReadsBackAsAnImage) {
    const Bytes dc = dc_exe();
    auto got = map_dreamcast_exe(dc, full_map());
    ASSERT_TRUE(got) << got.error().message();
    // The zero pointer and the id 0x7777 keep their values and are reported by PC address. The
    // records at 0x490000 lie in no section and are dropped without a report.
    EXPECT_EQ(got->unresolved_ptrs, (std::vector<std::uint32_t>{0x484008}));
    EXPECT_EQ(got->unresolved_sprs, (std::vector<std::uint32_t>{0x48400e}));

    auto image = PeImage::parse(got->exe);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_TRUE(image->is_dreamcast());
    struct Placed { std::string name; std::uint32_t va; std::uint32_t size; };
    // Sections come in a fixed order: those of the map, one .stack per table, the Dreamcast data
    // sections, then .vtrdc at the image end. The Dreamcast .text is not carried over. The copied
    // sections appear with their sizes rounded to 0x200: 0x300 bytes as 0x400, and 0x12 as 0x200.
    const Placed want[] = {
        {".rdata", 0x44e000, 0x1000}, {".data", 0x484000, 0x100}, {".stack", 0x4124f0, 12},
        {".stack", 0x408f40, 4}, {"dc.rdata", kDcRdata, 0x400}, {"dc.data", kDcData, 0x200},
        {".vtrdc", 0x485000, 0},
    };
    ASSERT_EQ(image->sections.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(image->sections[i].name, want[i].name) << i;
        EXPECT_EQ(image->sections[i].va, want[i].va) << i;
        EXPECT_EQ(image->sections[i].virtual_size, want[i].size) << i;
    }

    Bytes seg(0x40);
    for (std::uint32_t i = 0; i < seg.size(); ++i) seg[i] = dc_byte(i);
    EXPECT_EQ(slice(*image, 0x44e100, 0x40), seg);
    // The bytes on either side of the segment are still zero, so exactly 0x40 bytes were copied.
    EXPECT_EQ(slice(*image, 0x44e0ff, 1), Bytes{0});
    EXPECT_EQ(slice(*image, 0x44e140, 1), Bytes{0});
    ByteWriter fields;
    // 0x9003F is 0x3F into the segment's source, so it becomes 0x44E100 + 0x3F = 0x44E13F.
    fields.u32(0x44e13f).u32(0x401234).u32(0);      // 0x9003f: the first segment's last byte
    fields.u16(0x15).u16(0x7777).u16(0x42);         // run 0x100 -> 0x10; the third extra entry
    EXPECT_EQ(slice(*image, 0x484000, 0x12), fields.data());
    ByteWriter mode;
    // One mode value fills four consecutive 32-bit slots.
    for (int i = 0; i < 4; ++i) mode.i32(-640);
    EXPECT_EQ(slice(*image, 0x44e200, 16), mode.data());
    EXPECT_EQ(slice(*image, 0x44e300, 4), (Bytes{0xAB, 0xCD, 0xEF, 0}));

    // x131,0: four placeholder records, four copies of the Dreamcast table's first record,
    // then FF FF and 38 zeros.
    ByteWriter layout;
    // Records are 10 bytes long, and a layout item repeats its record four times, 40 bytes per
    // row. The placeholder number 131 sits in the last two bytes, low byte first, as 83 00. Two
    // rows and the end row make the 120 bytes compared below.
    for (int k = 0; k < 4; ++k) layout.bytes({0x00, 0xF0, 0x00, 0xF0, 0, 0, 0, 0, 0x83, 0x00});
    for (int k = 0; k < 4; ++k)
        for (std::uint32_t i = 0; i < 10; ++i) layout.u8(dc_byte(i));
    layout.u16(0xFFFF).zeros(38);
    EXPECT_EQ(slice(*image, 0x44e800, 120), layout.data());
    EXPECT_EQ(slice(*image, 0x44e800 + 120, 1), Bytes{0});

    // The project's own stack-table reader has to find the values in the new section; -1 comes
    // back as 0xFFFFFFFF because it reads unsigned words.
    auto stack = stack_table(*image, cab_hud_stack_table.va, cab_hud_stack_table.code_len, 3);
    ASSERT_TRUE(stack) << stack.error().message();
    EXPECT_EQ(*stack, (std::vector<std::uint32_t>{0xFFFFFFFF, 16, 0x12345678}));
    // The Dreamcast sections come back at their own addresses, whole.
    auto source = PeImage::parse(dc);
    ASSERT_TRUE(source);
    EXPECT_EQ(slice(*image, kDcRdata, 0x300), slice(*source, kDcRdata, 0x300));
    EXPECT_EQ(slice(*image, kDcData, 0x12), slice(*source, kDcData, 0x12));
}

TEST(DreamcastExe, DreamcastRdataKeepsItsAddressBelowTheBase) {
    DreamcastMap m;
    m.sections = {{".rdata", 0x44e000, 0x10}};
    auto got = map_dreamcast_exe(dc_exe(), m);
    ASSERT_TRUE(got) << got.error().message();
    // The second section's table entry: "dc.rdata" and the wrapped RVA.
    const std::size_t entry = 0x138 + 40;
    EXPECT_EQ(Bytes(got->exe.begin() + entry, got->exe.begin() + entry + 8), testkit::ascii("dc.rdata"));
    EXPECT_EQ(load_le32(got->exe.data() + entry + 12), 0xFFC90000u);
    auto image = PeImage::parse(got->exe);
    ASSERT_TRUE(image);
    // The parser adds the base back with the same wrap: 0xFFC90000 + 0x400000 gives 0x90000.
    EXPECT_EQ(image->sections[1].va, kDcRdata);
    EXPECT_EQ(slice(*image, kDcRdata + 5, 1), Bytes{dc_byte(5)});
}

TEST(DreamcastExe, RecordsOutsideThePcSectionsOrTheDreamcastFile) {
    struct Case { const char* name; void (*change)(DreamcastMap&); std::string message; };
    // The PC sections used here end at 0x44F000 and resume at 0x44F010. The 16-byte mode array at
    // 0x44EFF8 runs into that gap. The layout's row ends at 0x44EFF0, leaving 16 bytes for a
    // 40-byte end row. On the Dreamcast side, row 0x70 is at 0x90000 + 0x70 * 10 = 0x90460, beyond
    // the 0x400 bytes of .rdata. The 13 stacks join two map sections, two Dreamcast ones and
    // .vtrdc to make 18.
    const Case cases[] = {
        {"a segment one byte past its section",
         [](DreamcastMap& m) { m.segs = {{0x44e000 + 0xFF1, 0x10, kDcRdata}}; },
         "dreamcast map: segment at 0x44eff1 outside the PC sections"},
        {"a const past its section",
         [](DreamcastMap& m) { m.consts = {{0x44efff, {1, 2}}}; },
         "dreamcast map: const at 0x44efff outside the PC sections"},
        {"a mode array across the gap between sections",
         [](DreamcastMap& m) { m.modes = {{0x44eff8, 1}}; },
         "dreamcast map: mode array at 0x44eff8"},
        {"a layout whose end row does not fit",
         [](DreamcastMap& m) { m.layouts = {{0x44eff0 - 40, kDcRdata, {DcRow{0}}}}; },
         "dreamcast map: layout at 0x44efc8"},
        // Near 2^32 a 32-bit sum of offset and length would wrap into the section at 0.
        {"a const at the top of the address space",
         [](DreamcastMap& m) { m.sections.push_back({".low", 0, 0x10}); m.consts = {{0xFFFFFFFF, {1, 2}}}; },
         "dreamcast map: const at 0xffffffff outside the PC sections"},
        {"a mode array at the top of the address space",
         [](DreamcastMap& m) { m.sections.push_back({".low", 0, 0x10}); m.modes = {{0xFFFFFFF8, 1}}; },
         "dreamcast map: mode array at 0xfffffff8"},
        {"a segment from outside the Dreamcast sections",
         [](DreamcastMap& m) { m.segs = {{0x44e000, 0x10, 0x50000}}; },
         "PE: VA 0x50000 not in any section"},
        {"a segment past the Dreamcast file data",
         [](DreamcastMap& m) { m.segs = {{0x44e000, 0x400, kDcRdata + 0x100}}; },
         "PE: VA 0x90100+0x400 not backed by file data in .rdata"},
        {"a layout row outside the Dreamcast sections",
         [](DreamcastMap& m) { m.layouts = {{0x44e000, kDcRdata, {DcRow{0}, DcRow{0x70}}}}; },
         "PE: VA 0x90460 not in any section"},
        {"18 sections",
         [](DreamcastMap& m) { m.stacks.assign(13, {0x4124f0, {1}}); },
         "dreamcast map: 18 sections: the image header holds at most 17"},
    };
    for (const auto& c : cases) {
        DreamcastMap m;
        m.sections = {{".rdata", 0x44e000, 0x1000}, {".data", 0x44f010, 0x10}};
        c.change(m);
        auto got = map_dreamcast_exe(dc_exe(), m);
        EXPECT_EQ(message_of(got), c.message) << c.name;
        if (!got) {
            // what() gives the part of the message before its first colon, so it names the subject
            // without the detail.
            EXPECT_EQ(got.error().what(), c.message.substr(0, c.message.find(':'))) << c.name;
        }
    }
    EXPECT_EQ(message_of(map_dreamcast_exe(testkit::ascii("not an executable"), DreamcastMap{})),
              "PE (MZ): bad magic [6e, 6f]");
}

TEST(DreamcastExe, FieldsAndTablesAtTheEdges) {
    DreamcastMap m;
    m.sections = {{".rdata", 0x44e000, 0x1000}, {".low", 0, 0x10}};
    // Seventeen sections fit: these two, twelve stacks, dc.rdata, dc.data and .vtrdc.
    m.stacks.assign(12, {0x4124f0, {5}});
    // The same segment one byte shorter than the failing case: exactly len bytes copied.
    m.segs = {{0x44e000 + 0xFF0, 0x10, kDcRdata}};
    // Fields at the top of the address space are in no section (and not wrapped into .low).
    m.ptrs = {0xFFFFFFFE};
    m.sprs = {0xFFFFFFFF};
    // The Dreamcast row address wraps in 32 bits: row 65535 of this table is at 0x90000.
    m.layouts = {{0x44e000, kDcRdata - 10u * 0xFFFF, {DcRow{0xFFFF}}}};
    auto got = map_dreamcast_exe(dc_exe(), m);
    ASSERT_TRUE(got) << got.error().message();
    // Being in no section does not count as unresolved, so both lists stay empty.
    EXPECT_TRUE(got->unresolved_ptrs.empty());
    EXPECT_TRUE(got->unresolved_sprs.empty());
    auto image = PeImage::parse(got->exe);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->sections.size(), 17u);
    Bytes tail(0x10), first(10);
    for (std::uint32_t i = 0; i < 0x10; ++i) tail[i] = dc_byte(i);
    for (std::uint32_t i = 0; i < 10; ++i) first[i] = dc_byte(i);
    EXPECT_EQ(slice(*image, 0x44eff0, 0x10), tail);
    EXPECT_EQ(slice(*image, 0x44efef, 1), Bytes{0});
    EXPECT_EQ(slice(*image, 0x44e000, 10), first);
    // 0x1E is 30, the start of the row's fourth and last copy.
    EXPECT_EQ(slice(*image, 0x44e01e, 10), first);
    // .low still holds nothing but zeros, so neither field at the top of the address space was
    // written into it.
    EXPECT_EQ(slice(*image, 0, 0x10), Bytes(0x10, 0));
}

// Independent reading of the built file's headers by python3-pefile.
TEST(DreamcastExe, PefileReadsTheBuiltImage) {
    testkit::require_python_module("pefile");
    auto got = map_dreamcast_exe(dc_exe(), full_map());
    ASSERT_TRUE(got) << got.error().message();
    const testkit::TempDir dir;
    testkit::write_file(dir / "image.exe", got->exe);
    // The script masks each address to 32 bits, because Python integers do not wrap and the two
    // Dreamcast sections would otherwise print above 4 GiB. Sorting by header offset lists the
    // sections in table order.
    testkit::write_file(dir / "read.py", testkit::ascii(
        "import sys, pefile\n"
        "pe = pefile.PE(sys.argv[1])\n"
        "base = pe.OPTIONAL_HEADER.ImageBase\n"
        "print(hex(pe.FILE_HEADER.Machine), hex(pe.OPTIONAL_HEADER.SizeOfImage), hex(base))\n"
        "for s in sorted(pe.sections, key=lambda s: s.get_file_offset()):\n"
        "    name = s.Name.rstrip(b'\\0').decode()\n"
        "    va = (base + s.VirtualAddress) & 0xFFFFFFFF\n"
        "    print(name, hex(va), hex(s.Misc_VirtualSize), hex(s.PointerToRawData), hex(s.SizeOfRawData))\n"));
    // Starts out as a failure, so a status that is never set cannot pass for success.
    int status = -1;
    const std::string out = testkit::run_command(
        "/usr/bin/python3 '" + (dir / "read.py").string() + "' '" + (dir / "image.exe").string() + "'",
        &status);
    ASSERT_EQ(status, 0) << out;
    // The image size 0x85000 is the .vtrdc address less the base. Raw data follows the 0x400
    // header bytes without gaps, as .rdata at 0x400 plus 0x1000 puts .data at 0x1400, while the
    // empty .vtrdc has no file offset.
    EXPECT_EQ(out,
              "0x1a6 0x85000 0x400000\n"
              ".rdata 0x44e000 0x1000 0x400 0x1000\n"
              ".data 0x484000 0x100 0x1400 0x200\n"
              ".stack 0x4124f0 0xc 0x1600 0x200\n"
              ".stack 0x408f40 0x4 0x1800 0x200\n"
              "dc.rdata 0x90000 0x400 0x1a00 0x400\n"
              "dc.data 0xa0000 0x200 0x1e00 0x200\n"
              ".vtrdc 0x485000 0x0 0x0 0x0\n");
}

}  // namespace
}  // namespace vantrel::dreamcast
