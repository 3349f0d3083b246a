// The `pe` report over PE32 files built in code (SynthPe and hand-made tables), over real
// programs linked at test time by nasm and the mingw binutils (checked against python3's
// pefile), and over hand-made NE headers.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "data/file_records.hpp"
#include "main/tools_main.hpp"
#include "pe/pe_file.hpp"
#include "pe/pe_report.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/resource_dir.hpp"
#include "vantrel/testkit/shared_fixture.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel::tools {
namespace {

using testkit::Bytes;
using testkit::ByteWriter;
using testkit::SynthPe;

struct Report {
    bool ok;
    std::string out;
    std::string error;  // the long form
};

Report report_of(const Bytes& bytes, std::string_view shown = "x.exe") {
    std::ostringstream out;
    auto r = write_pe_report(shown, bytes, out);
    return {bool(r), out.str(), r ? "" : r.error().long_form()};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The lines after `heading` up to the next blank line or the end.
std::vector<std::string> block(const std::string& text, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (inside && line.empty()) break;
        if (inside) lines.push_back(line);
        if (line == heading) inside = true;
    }
    return lines;
}

// Data-directory entry `index` of a SynthPe file (PE32 layout: the entries start at 0xF8).
void set_directory(Bytes& pe, std::size_t index, std::uint32_t rva, std::uint32_t size) {
    ByteWriter w(std::move(pe));
    w.put_u32(0xF8 + 8 * index, rva).put_u32(0xFC + 8 * index, size);
    pe = w.take();
}

constexpr std::uint32_t kBase = 0x400000;

TEST(PeReport, HeaderFailuresAreNotA32BitPeWithTheReadersText) {
    Bytes short_file(40, 0);
    short_file[0] = 'M';
    short_file[1] = 'Z';
    Bytes small_optional = SynthPe().optional_header_size(0x50).bytes();
    struct Case {
        Bytes bytes;
        std::string cause;
    };
    const Case cases[] = {
        {SynthPe().pe32_plus().bytes(), "try again with correct parser"},
        {short_file, "bounds check failed"},
        {SynthPe().dos_magic(0x4D5A).bytes(), "unknown magic number"},
        {SynthPe().signature(0x00004551).bytes(), "unknown magic number"},
        {SynthPe().magic(0x107).bytes(), "unknown magic number"},
        {SynthPe().e_lfanew(0xFFFFFFF0).bytes(), "bounds check failed"},
        {SynthPe().section_count(0xFFFF).bytes(), "bounds check failed"},
        {SynthPe().truncate(0x100).bytes(), "bounds check failed"},
        {small_optional, "invalid data"},
    };
    for (const auto& c : cases) {
        const Report r = report_of(c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.error, "not a 32-bit PE\n\nCaused by:\n    " + c.cause);
    }
}

TEST(PeReport, SectionsEntropyAndOverlay) {
    const Bytes noSections = SynthPe().bytes();
    const Report bare = report_of(noSections);
    ASSERT_TRUE(bare.ok) << bare.error;
    EXPECT_EQ(block(bare.out, "## Sections"),
              (std::vector<std::string>{
                  "name      vaddr      vsize      rawoff     rawsize    entropy  flags",
                  fmt::format("overlay: {} bytes at 0x0 (entropy {:.3f})", noSections.size(),
                              shannon_entropy(noSections))}));

    // Half the bytes 0, half 1: exactly one bit of entropy. The second section's data lies
    // past the end of the file; the third is cut by the end of the file.
    Bytes half(0x200, 0);
    std::fill(half.begin() + 0x100, half.end(), 1);
    testkit::SynthSection gone;
    gone.name = ".gone";
    gone.va = kBase + 0x3000;
    gone.raw_offset = 0x100000;
    gone.raw_size = 0x200;
    gone.virtual_size = 0x80;
    const Bytes pe = SynthPe()
                         .section(".text", kBase + 0x1000, half)
                         .section(gone)
                         .section("\xE6\x97\xA5\xFF", kBase + 0x4000, Bytes(0x200, 7))
                         .build()
                         .bytes;
    Bytes cut_pe(pe.begin(), pe.end() - 0x100);
    const Report r = report_of(cut_pe);
    ASSERT_TRUE(r.ok) << r.error;
    const auto lines = block(r.out, "## Sections");
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1], ".text     0x00001000 0x00000200 0x00000200 0x00000200   1.000  0x60000020");
    EXPECT_EQ(lines[2].substr(0, 54), ".gone     0x00003000 0x00000080 0x00100000 0x00000200 ");
    EXPECT_EQ(lines[2].substr(54, 7), "  0.000");
    // A name that is not UTF-8 shows U+FFFD; the cut section's entropy is of what is left (one
    // byte value: 0); no overlay, as the sections reach past the end.
    EXPECT_TRUE(lines[3].starts_with("日\xEF\xBF\xBD       0x00004000")) << lines[3];
    EXPECT_EQ(lines[3].substr(lines[3].size() - 19, 7), "  0.000");
}

// Names read from the file reach the report escaped: a section or an export named to move the
// cursor or start a line of its own stays one visible line.
TEST(PeReport, NamesFromTheFileAreShownEscaped) {
    const Bytes sections = SynthPe().section("t\x1B[2J", kBase + 0x1000, Bytes(0x200, 7)).bytes();
    const Report r = report_of(sections);
    ASSERT_TRUE(r.ok) << r.error;
    const auto lines = block(r.out, "## Sections");
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_TRUE(lines[1].starts_with(R"("t\x1B[2J" 0x00001000)")) << lines[1];

    ByteWriter s;
    s.put_u32(0x14, 1).put_u32(0x18, 1).put_u32(0x1C, 0x1040).put_u32(0x20, 0x1050).put_u32(0x24, 0x1060);
    s.put_u32(0x50, 0x1070);
    s.put_bytes(0x70, testkit::ascii(std::string("a\nError: b\x07") + '\0'));
    s.zeros(0x20);
    Bytes pe = SynthPe().section(".edata", kBase + 0x1000, s.take()).bytes();
    set_directory(pe, 0, 0x1000, 40);
    EXPECT_EQ(block(report_of(pe).out, "## Exports"), std::vector<std::string>{R"(  "a\x0AError: b\x07")"});
}

// A root directory with `leaves` numbered data entries of `size` bytes each, all pointing at
// the same 4 bytes after the tree, in a section at RVA 0x1000.
Bytes resource_section(std::size_t leaves, std::uint32_t size) {
    ByteWriter w;
    testkit::put_resource_directory(w, 0, 0, static_cast<std::uint16_t>(leaves));
    const std::size_t entries_end = 16 + 8 * leaves;
    for (std::size_t i = 0; i < leaves; ++i) {
        testkit::put_resource_entry(w, 0, i, static_cast<std::uint32_t>(i + 1),
                                    static_cast<std::uint32_t>(entries_end + 16 * i));
        testkit::put_resource_data_entry(w, entries_end + 16 * i,
                                         static_cast<std::uint32_t>(0x1000 + entries_end + 16 * leaves), size);
    }
    w.put_u32(entries_end + 16 * leaves, 0x12345678);
    return w.take();
}

// Damage the reader lets through is a finding each, naming the file; the report itself stays
// as it was, and a whole file has none.
TEST(PeReport, DamageTheReaderLetsThroughIsAFindingEach) {
    testkit::SynthSection gone;
    gone.name = ".gone";
    gone.va = kBase + 0x3000;
    gone.raw_offset = 0x100000;
    gone.raw_size = 0x200;
    gone.bytes = {};
    // With SizeOfOptionalHeader 0xffff the table of four sections lies 64 KiB on, in zeros.
    Bytes far_table = SynthPe().section_count(4).optional_header_size(0xFFFF).bytes();
    far_table.resize(0x80 + 0x18 + 0xFFFF + 4 * 40 + 0x10, 0);
    const Bytes big_resources = resource_section(2, 6'900'000);
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"whole", SynthPe().section(".text", kBase + 0x1000, Bytes(0x200, 1))
                      .section(".rsrc", kBase + 0x2000, resource_section(1, 4)).resource_directory(0x2000, 56).bytes(),
         {}},
        {"section past the end", SynthPe().section(".text", kBase + 0x1000, Bytes(0x200, 1)).section(gone).bytes(),
         {"x.exe: section .gone has its data at 0x100000 to 0x100200, past the end of the file (0x400 bytes)"}},
        {"far section table", far_table,
         {"x.exe: the optional header size 0xffff is more than a PE32 optional header's 0xe0, so the section table "
          "is read from 0x10097",
          "x.exe: section 0 of the table is blank", "x.exe: section 1 of the table is blank",
          "x.exe: section 2 of the table is blank", "x.exe: section 3 of the table is blank"}},
        {"resources larger than the file",
         SynthPe().section(".rsrc", kBase + 0x1000, big_resources).resource_directory(0x1000, 7'000'000).bytes(),
         {"x.exe: the resource directory claims 7000000 bytes, more than the file's 1024",
          "x.exe: resource #1 claims 6900000 bytes the file does not hold there",
          "x.exe: resource #2 claims 6900000 bytes the file does not hold there"}},
    };
    for (const auto& c : cases) {
        const Report r = report_of(c.bytes);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.error;
        EXPECT_EQ(pe_damage("x.exe", c.bytes), c.findings) << c.what;
    }
    // The command prints the report, then each finding as a warning, and succeeds.
    testkit::TempDir dir;
    const std::filesystem::path file = dir / "far.exe";
    testkit::write_file(file, far_table);
    std::ostringstream out, warnings;
    ASSERT_TRUE(run_pe_report(file.string(), out, warnings));
    EXPECT_TRUE(out.str().starts_with("# " + file.string() + "\n")) << out.str();
    const std::string warned = warnings.str();
    EXPECT_EQ(warned.substr(0, 9 + file.string().size() + 2), "warning: " + file.string() + ": ");
    EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 5);
    // A file the reader refuses is the command's error, naming the file.
    const std::filesystem::path foreign = dir / "foreign.exe";
    testkit::write_file(foreign, SynthPe().pe32_plus().bytes());
    auto refused = run_pe_report(foreign.string(), out, warnings);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().long_form(), "reading " + foreign.string() +
                                               "\n\nCaused by:\n    0: not a 32-bit PE\n    1: try again with correct parser");
}

// A Rich block at 0x40 of the DOS stub, before the headers at 0x80.
Bytes with_rich(std::uint32_t dans) {
    Bytes pe = SynthPe().bytes();
    constexpr std::uint32_t key = 0x9A3B5C7D;
    ByteWriter w(std::move(pe));
    std::size_t at = 0x40;
    auto put = [&](std::uint32_t v) {
        w.put_u32(at, v);
        at += 4;
    };
    put(dans ^ key);
    put(key), put(key), put(key);           // padding after the marker
    put((0x0104u << 16 | 0x7809) ^ key), put(5 ^ key);
    put(0x0000'0001 ^ key), put(3 ^ key);   // product id 0, build 1
    put(0 ^ key), put(7 ^ key);             // a zero id with a count is an entry, not padding
    put(0 ^ key), put(key);                 // padding pair
    w.put_bytes(at, testkit::ascii("Rich"));
    at += 4;
    put(key);
    return w.take();
}

TEST(PeReport, RichBlockEntriesInFileOrder) {
    const Report r = report_of(with_rich(0x536E6144));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(block(r.out, "## Rich header"),
              (std::vector<std::string>{"prodid  build   count", "260     30729   5", "0       1       3",
                                        "0       0       7"}));
    const Report no_marker = report_of(with_rich(0x536E6145));
    EXPECT_EQ(block(no_marker.out, "## Rich header"), std::vector<std::string>{"(none)"});
    EXPECT_EQ(block(report_of(SynthPe().bytes()).out, "## Rich header"), std::vector<std::string>{"(none)"});
}

TEST(PeReport, RichKeyMustEndBeforeTheHeaders) {
    // "Rich" ends right at e_lfanew: its key would overlap the PE signature.
    Bytes moved = SynthPe().pe_header_offset(0x88).bytes();
    ByteWriter w(std::move(moved));
    w.put_bytes(0x84, testkit::ascii("Rich"));
    w.put_u32(0x40, 0x536E6144);
    const Report r = report_of(w.take());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(block(r.out, "## Rich header"), std::vector<std::string>{"(none)"});
}

// An import section at RVA 0x1000: a library named through FirstThunk alone (OriginalFirstThunk
// 0), and one whose names do not read in either array.
Bytes with_imports() {
    ByteWriter s;
    s.put_u32(0x00, 0).put_u32(0x0C, 0x1080).put_u32(0x10, 0x1040);       // first.dll
    s.put_u32(0x14, 0x1060).put_u32(0x20, 0x1090).put_u32(0x24, 0x9000);  // second.dll
    s.put_u32(0x40, 0x10A0).put_u32(0x44, 0x80000005).put_u32(0x48, 0x7000).put_u32(0x4C, 0);
    s.put_u32(0x60, 0x7100).put_u32(0x64, 0);
    s.put_bytes(0x80, testkit::ascii(std::string("first.dll") + '\0'));
    s.put_bytes(0x90, testkit::ascii(std::string("second.dll") + '\0'));
    s.put_u16(0xA0, 1);
    s.put_bytes(0xA2, testkit::ascii(std::string("Alpha") + '\0'));
    s.zeros(0x20);
    Bytes pe = SynthPe().section(".idata", kBase + 0x1000, s.take()).bytes();
    set_directory(pe, 1, 0x1000, 0x3C);
    return pe;
}

TEST(PeReport, ImportsFallBackToFirstThunkNames) {
    const Report r = report_of(with_imports());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(block(r.out, "## Imports"),
              (std::vector<std::string>{"first.dll: Alpha, #5, <rva 0x7000>", "second.dll: "}));
    EXPECT_EQ(block(r.out, "## Exports"), std::vector<std::string>{"(none: null address reference)"});
}

TEST(PeReport, DirectoryCountsDecideWhichDirectoriesAreRead) {
    struct Case {
        std::uint32_t count;
        std::string imports, exports, resources;
    };
    const std::string bounds = "(none: bounds check failed)", null = "(none: null address reference)";
    const Case cases[] = {
        {0, bounds, bounds, bounds},
        {1, bounds, null, bounds},
        {2, null, null, bounds},
        {3, null, null, null},
        {16, null, null, null},
    };
    for (const auto& c : cases) {
        const Report r = report_of(SynthPe().data_directory_count(c.count).bytes());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(block(r.out, "## Imports"), std::vector<std::string>{c.imports}) << c.count;
        EXPECT_EQ(block(r.out, "## Exports"), std::vector<std::string>{c.exports}) << c.count;
        EXPECT_EQ(block(r.out, "## Resources"), std::vector<std::string>{c.resources}) << c.count;
    }
    // An import table without its terminating descriptor inside the section.
    Bytes open = SynthPe().section(".idata", kBase + 0x1000, Bytes(0x200, 0x11)).bytes();
    set_directory(open, 1, 0x1000, 0x28);
    EXPECT_EQ(block(report_of(open).out, "## Imports"), std::vector<std::string>{bounds});
    // An address in a section's memory but past its file data.
    Bytes zero_fill = SynthPe().section(".bss", kBase + 0x1000, Bytes(0x10, 0), 0x2000).bytes();
    set_directory(zero_fill, 0, 0x1800, 40);
    EXPECT_EQ(block(report_of(zero_fill).out, "## Exports"),
              std::vector<std::string>{"(none: zero filled data reference)"});
}

TEST(PeReport, ExportNamesInTableOrderUnreadableOnesLeftOut) {
    ByteWriter s;
    s.put_u32(0x14, 2).put_u32(0x18, 3).put_u32(0x1C, 0x1040).put_u32(0x20, 0x1050).put_u32(0x24, 0x1060);
    s.put_u32(0x40, 0x1100).put_u32(0x44, 0x1110);
    s.put_u32(0x50, 0x1080).put_u32(0x54, 0x9999).put_u32(0x58, 0x1070);
    s.put_bytes(0x70, testkit::ascii(std::string("zeta") + '\0'));
    s.put_bytes(0x80, testkit::ascii(std::string("eta") + '\0'));
    s.zeros(0x20);
    Bytes pe = SynthPe().section(".edata", kBase + 0x1000, s.take()).bytes();
    set_directory(pe, 0, 0x1000, 40);
    EXPECT_EQ(block(report_of(pe).out, "## Exports"), (std::vector<std::string>{"  eta", "  zeta"}));
    // A name table said to run past its section.
    Bytes broken = pe;
    ByteWriter w(std::move(broken));
    const auto at = SynthPe().section(".edata", kBase + 0x1000, Bytes(0x200)).build().file_offset(kBase + 0x1018, 4);
    w.put_u32(at, 0x10000);
    EXPECT_EQ(block(report_of(w.take()).out, "## Exports"), std::vector<std::string>{"(none: bounds check failed)"});
}

// A resource section at RVA 0x1000 whose tree nests six directories deep: each holds one data
// entry (#100 + depth) and one subdirectory, the first also a named entry and one whose name
// does not read.
Bytes with_deep_resources() {
    ByteWriter w;
    const std::size_t data_entry = 0x400, data = 0x440;
    for (std::size_t depth = 0; depth < 6; ++depth) {
        const std::size_t at = depth * 0x40;
        const bool last = depth == 5;
        const std::uint16_t named = depth == 0 ? 2 : 0;
        testkit::put_resource_directory(w, at, named, last ? 1 : 2);
        std::size_t i = 0;
        if (depth == 0) {
            testkit::put_resource_entry(w, at, i++, testkit::named_entry(0x300), data_entry);
            testkit::put_resource_entry(w, at, i++, testkit::named_entry(0x7FFF), data_entry);
        }
        testkit::put_resource_entry(w, at, i++, 100 + static_cast<std::uint32_t>(depth), data_entry);
        if (!last)
            testkit::put_resource_entry(w, at, i++, static_cast<std::uint32_t>(depth + 1),
                                        testkit::subdirectory(static_cast<std::uint32_t>(at + 0x40)));
    }
    testkit::put_resource_name(w, 0x300, u"N\u00e4me\xD800");
    testkit::put_resource_data_entry(w, data_entry, 0x1000 + data, 3);
    w.put_bytes(data, testkit::ascii("abc"));
    w.zeros(0x10);
    const Bytes section = w.take();
    return SynthPe().section(".rsrc", kBase + 0x1000, section).resource_directory(0x1000, section.size()).bytes();
}

TEST(PeReport, ResourceTreeListsFiveLevels) {
    const Report r = report_of(with_deep_resources());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(block(r.out, "## Resources"),
              (std::vector<std::string>{"  Näme\xEF\xBF\xBD  (3 bytes)", "  ?  (3 bytes)", "  #100  (3 bytes)",
                                        "  #1/#101  (3 bytes)", "  #1/#2/#102  (3 bytes)",
                                        "  #1/#2/#3/#103  (3 bytes)", "  #1/#2/#3/#4/#104  (3 bytes)"}));
}

TEST(PeReport, ResourceWalkStopsAtItsEntryBudget) {
    // Every directory entry points at the same subdirectory, which points back into itself at
    // each level: without a budget the five levels would visit 4096^5 entries.
    ByteWriter w;
    testkit::put_resource_directory(w, 0, 0, 4096);
    for (std::size_t i = 0; i < 4096; ++i)
        testkit::put_resource_entry(w, 0, i, static_cast<std::uint32_t>(i), testkit::subdirectory(0));
    const Bytes section = w.take();
    const Bytes pe =
        SynthPe().section(".rsrc", kBase + 0x1000, section).resource_directory(0x1000, section.size()).bytes();
    const Report r = report_of(pe);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(block(r.out, "## Resources"), std::vector<std::string>{});
}

// One node of a version resource: length, value length, type, the key, the value and the
// children, each part aligned to 4 bytes (the node itself starts aligned).
Bytes version_node(std::u16string_view key, bool text, const Bytes& value, std::uint16_t value_length,
                   const std::vector<Bytes>& children) {
    ByteWriter w;
    w.u16(0).u16(value_length).u16(text ? 1 : 0);
    for (const char16_t c : key) w.u16(c);
    w.u16(0).align(4).bytes(value);
    for (const Bytes& child : children) w.align(4).bytes(child);
    Bytes out = w.take();
    out[0] = static_cast<std::uint8_t>(out.size());
    out[1] = static_cast<std::uint8_t>(out.size() >> 8);
    return out;
}

Bytes version_string(std::u16string_view key, std::u16string_view value) {
    ByteWriter v;
    for (const char16_t c : value) v.u16(c);
    v.u16(0);
    return version_node(key, true, v.take(), static_cast<std::uint16_t>(value.size() + 1), {});
}

TEST(PeReport, VersionStringsFollowTheTranslationsInOrder) {
    ByteWriter translations;
    translations.u16(0x0411).u16(0x04B0).u16(0x0409).u16(0x04B0);
    const Bytes var = version_node(u"Translation", false, translations.data(), 8, {});
    const Bytes resource = version_node(
        u"VS_VERSION_INFO", false, Bytes(52, 0), 52,
        {version_node(u"StringFileInfo", true, {}, 0,
                      {version_node(u"040904B0", true, {}, 0,
                                    {version_string(u"A", u"one"), version_string(u"B", u"x\xD800")}),
                       version_node(u"041104b0", true, {}, 0, {version_string(u"C", u"three")}),
                       version_node(u"0409xyzw", true, {}, 0, {version_string(u"D", u"no")}),
                       version_node(u"040904b00", true, {}, 0, {version_string(u"E", u"no")})}),
         version_node(u"VarFileInfo", true, {}, 0, {var})});
    using Strings = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(version_strings(resource), (Strings{{"C", "three"}, {"A", "one"}, {"B", "x\xEF\xBF\xBD"}}));
    // Cut anywhere, the resource gives a prefix of those strings or none, and never fails.
    for (std::size_t n = 0; n < resource.size(); ++n) {
        Bytes cut(resource.begin(), resource.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_LE(version_strings(cut).size(), 3u);
    }
    EXPECT_EQ(version_strings(Bytes{}), Strings{});
}

// An MZ header whose e_lfanew is 0x40, and an NE header there.
Bytes ne_module() {
    ByteWriter w;
    w.put_bytes(0, testkit::ascii("MZ")).put_u32(0x3C, 0x40);
    const std::size_t e = 0x40;
    w.put_bytes(e, testkit::ascii("NE")).put_u8(e + 2, 5).put_u8(e + 3, 10).put_u16(e + 0x0C, 0x8302);
    w.put_u16(e + 0x1E, 3).put_u16(e + 0x26, 0x40).put_u16(e + 0x28, 0x60).put_u16(e + 0x2A, 0x70);
    w.put_u8(e + 0x36, 2);
    w.put_bytes(e + 0x40, Bytes{5, 'H', 'E', 'L', 'L', 'O', 0, 0, 4, 'M', 'A', 'I', 'N', 1, 0, 0});
    w.put_u16(e + 0x60, 1).put_u16(e + 0x62, 8).put_u16(e + 0x64, 0x500);
    w.put_bytes(e + 0x70, Bytes{0, 6, 'K', 'E', 'R', 'N', 'E', 'L', 4, 'U', 'S', 'E', 'R'});
    return w.take();
}

TEST(PeReport, NeModuleSummary) {
    const Report r = report_of(ne_module(), "old.exe");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out,
              "# old.exe\n16-bit NE module, linker 5.10, flags 0x8302, target OS 2\n"
              "resident names: HELLO@0, MAIN@1\nimported modules: KERNEL, USER\n");
}

TEST(PeReport, TruncatedNeHeaders) {
    const Bytes full = ne_module();
    struct Case {
        std::size_t length;
        std::string out;
    };
    const std::string summary = "16-bit NE module, linker 5.10, flags 0x8302, target OS 0\n";
    const Case cases[] = {
        {0x42, "# x.exe\n"},
        {0x43, "# x.exe\n"},
        {0x4D, "# x.exe\n"},
        {0x4E, "# x.exe\n" + summary},
        {0x6B, "# x.exe\n" + summary},
    };
    for (const auto& c : cases) {
        const Report r = report_of(Bytes(full.begin(), full.begin() + c.length));
        EXPECT_FALSE(r.ok) << c.length;
        EXPECT_EQ(r.out, c.out) << c.length;
        EXPECT_EQ(r.error, "truncated NE header");
    }
    // Ending inside the name tables: the entries that lie in the file are kept; a name cut by
    // the end is dropped, an ordinal cut by it reads as 0.
    const Report cut = report_of(Bytes(full.begin(), full.begin() + 0x40 + 0x46));
    ASSERT_TRUE(cut.ok) << cut.error;
    EXPECT_TRUE(contains(cut.out, "resident names: HELLO@0\n")) << cut.out;
    EXPECT_TRUE(contains(cut.out, "imported modules: \n")) << cut.out;
}

// Real programs: a DLL with exports (one by ordinal only) made with dlltool, and a program
// importing from it by name and by ordinal and from a second library, with a VERSIONINFO and
// an RCDATA resource compiled by windres.
struct LinkedPrograms {
    testkit::TempDir dir;
    std::string dll, exe;

    LinkedPrograms() {
        const std::string d = dir.path().string();
        auto put = [&](const char* name, std::string_view text) { testkit::write_file(dir / name, testkit::ascii(text)); };
        put("lib.asm",
            "bits 32\nsection .text\nglobal _alpha, _beta, _gamma, _entry\n"
            "_entry: mov eax, 1\n ret 12\n_alpha: mov eax, 2\n ret\n_beta: mov eax, 3\n ret\n"
            "_gamma: mov eax, 4\n ret\n");
        put("prog.asm",
            "bits 32\nextern __imp__alpha, __imp__beta, __imp__delta\nglobal _start\nsection .text\n"
            "_start: call [__imp__alpha]\n call [__imp__beta]\n call [__imp__delta]\n ret\n"
            "section .data\n db \"hello from the fixture\", 0\n");
        put("fixture.def", "LIBRARY fixture.dll\nEXPORTS\n    alpha\n    beta @7 NONAME\n    gamma @3\n");
        put("other.def", "LIBRARY other.dll\nEXPORTS\n    delta\n");
        put("prog.rc",
            "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nPRODUCTVERSION 1,2,0,0\nBEGIN\n"
            "  BLOCK \"StringFileInfo\"\n  BEGIN\n    BLOCK \"040904b0\"\n    BEGIN\n"
            "      VALUE \"CompanyName\", \"Synthetic Works\"\n"
            "      VALUE \"FileDescription\", \"Fixture program\"\n"
            "      VALUE \"FileVersion\", \"1.2.3.4\"\n    END\n"
            "    BLOCK \"041104b0\"\n    BEGIN\n      VALUE \"FileDescription\", \"Not translated\"\n    END\n"
            "  END\n  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\nEND\n"
            "2 RCDATA { \"raw bytes\" }\n");
        const std::string q = "'" + d + "/";
        for (const std::string& command : {
                 "nasm -f win32 -o " + q + "lib.o' " + q + "lib.asm'",
                 "nasm -f win32 -o " + q + "prog.o' " + q + "prog.asm'",
                 "i686-w64-mingw32-dlltool -d " + q + "fixture.def' -e " + q + "fixture_exp.o' -l " + q + "libfixture.a'",
                 "i686-w64-mingw32-dlltool -d " + q + "other.def' -l " + q + "libother.a'",
                 "i686-w64-mingw32-ld -s --shared --no-insert-timestamp -e _entry -o " + q + "fixture.dll' " + q +
                     "lib.o' " + q + "fixture_exp.o'",
                 "i686-w64-mingw32-windres --preprocessor=cpp -i " + q + "prog.rc' -o " + q + "res.o'",
                 "i686-w64-mingw32-ld -s --no-insert-timestamp -e _start -o " + q + "prog.exe' " + q + "prog.o' " + q +
                     "res.o' " + q + "libfixture.a' " + q + "libother.a'",
             }) {
            int status = -1;
            const std::string out = testkit::run_command(command + " 2>&1", &status);
            if (status != 0) throw std::runtime_error(command + " failed: " + out);
        }
        dll = d + "/fixture.dll";
        exe = d + "/prog.exe";
    }
};

testkit::SharedFixture<LinkedPrograms> linked;

// What pefile reads, in the report's line forms: "S|" section lines (with the entropy of the
// raw bytes computed here), "I|" import lines, "E|" export lines, "V|" version lines of the
// tables that a translation names.
constexpr std::string_view kPefileScript = R"py(
import math, sys, pefile
data = open(sys.argv[1], "rb").read()
pe = pefile.PE(data=data)
def entropy(b):
    if not b:
        return 0.0
    counts = [0] * 256
    for x in b:
        counts[x] += 1
    return abs(-sum(c / len(b) * math.log2(c / len(b)) for c in counts if c))
for s in pe.sections:
    name = s.Name.rstrip(b"\0").decode("utf-8", "replace")
    raw = data[s.PointerToRawData:s.PointerToRawData + s.SizeOfRawData]
    print("S|%-9s %#010x %#010x %#010x %#010x %7.3f  %#010x" % (name, s.VirtualAddress, s.Misc_VirtualSize,
          s.PointerToRawData, s.SizeOfRawData, entropy(raw), s.Characteristics))
for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
    names = [i.name.decode() if i.name else "#%d" % i.ordinal for i in entry.imports]
    print("I|%s: %s" % (entry.dll.decode(), ", ".join(names)))
if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
    for sym in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if sym.name:
            print("E|  " + sym.name.decode())
translations, tables = [], []
for info in getattr(pe, "FileInfo", [[]])[0]:
    if info.Key == b"VarFileInfo":
        for var in info.Var:
            for pair in var.entry.get(b"Translation", "").split():
                translations.append(int(pair, 16))
    elif info.Key == b"StringFileInfo":
        tables.extend(info.StringTable)
for lang, page in zip(translations[0::2], translations[1::2]):
    for table in tables:
        if table.LangID.lower() == ("%04x%04x" % (lang, page)).encode():
            for k, v in table.entries.items():
                print("V|  version %s = %s" % (k.decode(), v.decode()))
)py";

std::vector<std::string> pefile_lines(const std::string& file, const testkit::TempDir& dir) {
    testkit::require_python_module("pefile");
    testkit::write_file(dir / "read.py", testkit::ascii(kPefileScript));
    int status = -1;
    const std::string out =
        testkit::run_command("/usr/bin/python3 '" + (dir / "read.py").string() + "' '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The report's lines in the same tagged form.
std::vector<std::string> tagged_report(const std::string& text) {
    std::vector<std::string> lines;
    const auto sections = block(text, "## Sections");
    for (std::size_t i = 1; i < sections.size(); ++i)
        if (!sections[i].starts_with("overlay:")) lines.push_back("S|" + sections[i]);
    for (const auto& l : block(text, "## Imports")) lines.push_back("I|" + l);
    for (const auto& l : block(text, "## Exports"))
        if (!l.starts_with("(none")) lines.push_back("E|" + l);
    for (const auto& l : block(text, "## Resources"))
        if (l.starts_with("  version ")) lines.push_back("V|" + l);
    return lines;
}

class LinkedPe : public ::testing::Test {
protected:
    void SetUp() override {
        programs_ = linked.get();
        ASSERT_TRUE(programs_) << linked.error();
    }
    const LinkedPrograms* programs_ = nullptr;
};

TEST_F(LinkedPe, ReportAgreesWithPefile) {
    for (const std::string& file : {programs_->dll, programs_->exe}) {
        const Report r = report_of(testkit::read_file(file), file);
        ASSERT_TRUE(r.ok) << r.error;
        testkit::TempDir work;
        EXPECT_EQ(tagged_report(r.out), pefile_lines(file, work)) << r.out;
    }
}

TEST_F(LinkedPe, ProgramReportMatchesItsGoldenFile) {
    const Report r = report_of(testkit::read_file(programs_->exe), "prog.exe");
    ASSERT_TRUE(r.ok) << r.error;
    const Bytes golden = testkit::read_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "vantrel-tools" / "tests" /
                                            "golden" / "pe_report_prog.txt");
    EXPECT_EQ(r.out, std::string(golden.begin(), golden.end()));
}

TEST_F(LinkedPe, CommandPrintsTheReportAndFailsOnOtherFiles) {
    std::ostringstream out, err;
    const std::vector<std::string> args = {"pe", programs_->dll};
    EXPECT_EQ(run_tools(args, out, err), 0);
    EXPECT_TRUE(out.str().starts_with("# " + programs_->dll + "\nmachine 0x014c  timestamp 0x00000000"));
    EXPECT_TRUE(contains(out.str(), "\n## Exports\n  alpha\n  gamma\n\n## Resources\n(none: null address reference)\n"))
        << out.str();
    std::ostringstream out2, err2;
    const std::vector<std::string> missing = {"pe", programs_->dll + ".none"};
    EXPECT_EQ(run_tools(missing, out2, err2), 1);
    EXPECT_EQ(err2.str(), "Error: reading " + programs_->dll + ".none\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace vantrel::tools
