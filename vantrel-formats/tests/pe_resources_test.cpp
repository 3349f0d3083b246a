/*
 * Checks the walk over a PE resource directory, from the section's raw bytes up to the list of
 * resources. Tests either let build_resource_section lay out a regular tree or write directories
 * entry by entry at chosen offsets to get shapes a regular tree never has. The bytes are wrapped
 * in a PE file, parsed and walked, and the list or the exact error text is compared. Resource data
 * are views into the file, so the file must outlive the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/formats/icon.hpp"
#include "vantrel/formats/pe_resources.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/resource_dir.hpp"
#include "vantrel/testkit/synth_pe.hpp"

namespace vantrel {
namespace {

using testkit::ascii;
using testkit::Bytes;
using testkit::ByteWriter;
using testkit::named_entry;
using testkit::put_resource_data_entry;
using testkit::put_resource_directory;
using testkit::put_resource_entry;
using testkit::put_resource_name;
using testkit::ResourceItem;
using testkit::SynthPe;
using testkit::subdirectory;

// Address and RVA name the same place and differ by the image base 0x400000; change them together.
constexpr std::uint32_t kRsrcVa = 0x410000;
constexpr std::uint32_t kRsrcRva = 0x10000;

// A PE32 file whose resource directory is `rsrc`, in a section of its own; data entries may
// point into it or into a second section at 0x420000.
Bytes pe_with_resources(const Bytes& rsrc, std::uint32_t size = 0) {
    // A non-zero size changes only what the header declares, not the section, so a test can make
    // the directory end early or claim too much. Zero stands for the real length and so cannot be
    // declared through this helper.
    return SynthPe()
        .section(".rsrc", kRsrcVa, rsrc)
        .section(".data", 0x420000, ascii("outside the directory"), 0x1000)
        .resource_directory(kRsrcRva, size ? size : static_cast<std::uint32_t>(rsrc.size()))
        .bytes();
}

// The image may go out of scope here because the resources point into file. A file that does not
// parse as a PE fails the test at once, even for callers that expect an error.
std::expected<std::vector<Resource>, FormatError> walk(const Bytes& file) {
    auto pe = PeImage::parse(file);
    EXPECT_TRUE(pe) << pe.error().message();
    if (!pe) return std::unexpected(pe.error());
    return resources(*pe);
}

// A successful walk gives a word that no expected message equals, so a missing error shows up as a
// plain mismatch.
std::string walk_error(const Bytes& file) {
    auto got = walk(file);
    return got ? "walked" : got.error().message();
}

std::string text(std::span<const std::uint8_t> b) { return {b.begin(), b.end()}; }

TEST(PeResources, WalkListsResourcesInTableOrder) {
    // The fourth item shares type 3 and name 1 with the first, so the builder files it under the
    // same name directory and it comes out second. Nothing is sorted by number: type 14 stays
    // ahead of 6 and 7.
    const std::vector<ResourceItem> items = {
        {std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{1033}, ascii("icon one")},
        {std::uint16_t{3}, std::uint16_t{2}, std::uint16_t{1033}, ascii("icon two")},
        {u"PNG", u"LOGO", std::uint16_t{0}, ascii("logo")},
        {std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{1041}, ascii("icon one ja")},
        {std::uint16_t{14}, u"MAINICON", u"neutral", ascii("group")},
        {std::uint16_t{6}, std::u16string(u"a") + char16_t{0xD800} + u"b", std::uint16_t{7},
         ascii("lone surrogate")},
        {std::uint16_t{7}, u"", std::uint16_t{5}, ascii("empty name")},
    };
    const Bytes file =
        pe_with_resources(testkit::build_resource_section(items, kRsrcRva));
    auto got = walk(file);
    ASSERT_TRUE(got) << got.error().message();

    struct Want { NameOrId kind, name; std::uint16_t language; std::string data; };
    // A language given as a string is reported as 0, and a lone surrogate in a name becomes
    // U+FFFD. The literal is split before "b" because b is a hex digit and would be drawn into the
    // escape.
    const Want want[] = {
        {NameOrId::id(3), NameOrId::id(1), 1033, "icon one"},
        {NameOrId::id(3), NameOrId::id(1), 1041, "icon one ja"},
        {NameOrId::id(3), NameOrId::id(2), 1033, "icon two"},
        {NameOrId::name("PNG"), NameOrId::name("LOGO"), 0, "logo"},
        {NameOrId::id(14), NameOrId::name("MAINICON"), 0, "group"},  // a named language
        {NameOrId::id(6), NameOrId::name("a\xEF\xBF\xBD" "b"), 7, "lone surrogate"},
        {NameOrId::id(7), NameOrId::name(""), 5, "empty name"},
    };
    ASSERT_EQ(got->size(), std::size(want));
    for (std::size_t i = 0; i < got->size(); ++i) {
        const Resource& r = (*got)[i];
        EXPECT_EQ(r.kind, want[i].kind) << i;
        EXPECT_EQ(r.name, want[i].name) << i;
        EXPECT_EQ(r.language, want[i].language) << i;
        EXPECT_EQ(text(r.data), want[i].data) << i;
        // Views into the file, not copies.
        EXPECT_GE(r.data.data(), file.data());
        EXPECT_LE(r.data.data() + r.data.size(), file.data() + file.size());
    }

    auto pe = PeImage::parse(file);
    ASSERT_TRUE(pe);
    // There are two layers: the outer one tells whether the walk worked, the inner one whether a
    // resource matched. Not finding one is no error.
    auto one = find_resource(*pe, 3, 1);
    ASSERT_TRUE(one);
    ASSERT_TRUE(one->has_value());
    EXPECT_EQ(text(**one), "icon one");  // the first language in walk order
    EXPECT_FALSE(find_resource(*pe, 3, 9).value().has_value());
    EXPECT_FALSE(find_resource(*pe, 14, 0).value().has_value());  // a name never matches

    // This searches the list already walked, so the result has no error layer. Type 6 has only a
    // string name, which the number 0 does not match.
    auto taken = take_resource(*got, 3, 2);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(text(taken->data), "icon two");
    EXPECT_FALSE(take_resource(*got, 6, 0).has_value());
}

TEST(PeResources, NoResourceDirectory) {
    const Bytes rsrc =
        testkit::build_resource_section({{std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{0}, ascii("x")}}, kRsrcRva);
    // All four files carry a valid directory in the section; only the header entry is beyond the
    // count, zeroed or not set.
    const Bytes files[] = {
        SynthPe().section(".rsrc", kRsrcVa, rsrc).resource_directory(kRsrcRva, 64)
            .data_directory_count(2).bytes(),
        SynthPe().section(".rsrc", kRsrcVa, rsrc).resource_directory(0, 64).bytes(),
        SynthPe().section(".rsrc", kRsrcVa, rsrc).resource_directory(kRsrcRva, 0).bytes(),
        SynthPe().section(".rsrc", kRsrcVa, rsrc).bytes(),
    };
    for (const Bytes& file : files) {
        auto pe = PeImage::parse(file);
        ASSERT_TRUE(pe);
        // A missing directory is a success with nothing in it, and value() would throw if an error
        // came back instead.
        EXPECT_TRUE(resources(*pe).value().empty());
        EXPECT_TRUE(read_icons(*pe).value().empty());
        EXPECT_FALSE(find_resource(*pe, 3, 1).value().has_value());
    }
}

TEST(PeResources, LeavesAtTheWrongLevelAreIgnored) {
    ByteWriter w;
    // Root at 0 with 2 entries: a data entry (ignored) and the type directory at 0x20.
    put_resource_directory(w, 0x00, 0, 2);
    // A directory takes 16 bytes plus 8 per entry, so two entries end at 0x20, where the next
    // level starts.
    put_resource_entry(w, 0x00, 0, 1, 0x100);
    // Only the low 16 bits make the ID, so 0x7FFF0003 is type 3 and 0x00010009 below is name 9.
    put_resource_entry(w, 0x00, 1, 0x7FFF0003, subdirectory(0x20));  // bits 16-30 ignored
    // Type directory: a data entry (ignored) and the name directory at 0x40.
    put_resource_directory(w, 0x20, 0, 2);
    put_resource_entry(w, 0x20, 0, 5, 0x100);
    put_resource_entry(w, 0x20, 1, 0x00010009, subdirectory(0x40));
    // Name directory: a subdirectory at the language level (skipped) and one language.
    put_resource_directory(w, 0x40, 0, 2);
    put_resource_entry(w, 0x40, 0, 1, subdirectory(0x80));
    put_resource_entry(w, 0x40, 1, 1041, 0x110);
    put_resource_directory(w, 0x80, 0, 0);
    // Both data entries point at "outside the directory". The ignored leaves would yield its first
    // 7 bytes, the real one yields 3, so the text "out" shows which entry was taken.
    put_resource_data_entry(w, 0x100, 0x20000, 7);
    put_resource_data_entry(w, 0x110, 0x20000, 3);
    const Bytes file = pe_with_resources(w.take());
    auto got = walk(file);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].kind, NameOrId::id(3));
    EXPECT_EQ((*got)[0].name, NameOrId::id(9));
    EXPECT_EQ((*got)[0].language, 1041);
    EXPECT_EQ(text((*got)[0].data), "out");
}

TEST(PeResources, DirectoryFaults) {
    struct Case { const char* name; Bytes file; std::string message; };
    // One root entry takes 24 bytes and the zeros bring the directory to 40, the length in the
    // message for a target past the end.
    auto root_to = [](std::uint32_t target) {
        ByteWriter w;
        put_resource_directory(w, 0, 0, 1);
        put_resource_entry(w, 0, 0, 3, target);
        w.zeros(16);
        return w.take();
    };
    // Each level takes 0x18 bytes, giving 0x00, 0x18 and 0x30, then the data entry from 0x48 to
    // 0x58. The change runs last, so it can overwrite a good entry or append from 0x58 on.
    auto three_levels = [](auto change) {
        ByteWriter w;
        put_resource_directory(w, 0x00, 0, 1);
        put_resource_entry(w, 0x00, 0, 3, subdirectory(0x18));
        put_resource_directory(w, 0x18, 0, 1);
        put_resource_entry(w, 0x18, 0, 1, subdirectory(0x30));
        put_resource_directory(w, 0x30, 0, 1);
        put_resource_entry(w, 0x30, 0, 1033, 0x48);
        put_resource_data_entry(w, 0x48, kRsrcRva, 4);
        change(w);
        return w.take();
    };
    // The entry count is checked before the entries are read, so 2 + 4095 gives the count error
    // although none of them exist. Sizes are checked against the declared directory: 0x4C cuts the
    // data entry after its first 4 bytes.
    const Case cases[] = {
        {"4097 entries, none of them present",
         [] { ByteWriter w; put_resource_directory(w, 0, 2, 4095); return pe_with_resources(w.take()); }(),
         "PE rsrc: too many directory entries"},
        {"root subdirectory at offset 0", pe_with_resources(root_to(subdirectory(0))),
         "PE rsrc: directory points backwards"},
        {"type directory pointing at itself",
         pe_with_resources(three_levels([](ByteWriter& w) {
             // A subdirectory must lie further on than the directory that names it. Equal offsets
             // are refused too, which rules out endless loops.
             put_resource_entry(w, 0x18, 0, 1, subdirectory(0x18));
         })),
         "PE rsrc: directory points backwards"},
        {"a language-level subdirectory, skipped but checked",
         pe_with_resources(three_levels([](ByteWriter& w) {
             put_resource_entry(w, 0x30, 0, 1033, subdirectory(0x18));
         })),
         "PE rsrc: directory points backwards"},
        {"header cut short", pe_with_resources(root_to(0x20), 14),
         "PE rsrc: need 2 bytes at offset 0xe, input is 14 bytes"},
        {"entry past the directory", pe_with_resources(root_to(subdirectory(0x100))),
         "PE rsrc: need 2 bytes at offset 0x10c, input is 40 bytes"},
        {"name string cut short",
         pe_with_resources(three_levels([](ByteWriter& w) {
             put_resource_entry(w, 0x18, 0, named_entry(0x58), subdirectory(0x30));
             // The length field sits at 0x58 and the two characters end at 0x5E, beyond the
             // declared 0x5C, so the length is read and the characters fail.
             put_resource_name(w, 0x58, u"AB");
         }), 0x5C),
         "PE rsrc: need 4 bytes at offset 0x5a, input is 92 bytes"},
        {"data entry cut short", pe_with_resources(three_levels([](ByteWriter&) {}), 0x4C),
         "PE rsrc: need 4 bytes at offset 0x4c, input is 76 bytes"},
        {"data outside every section",
         pe_with_resources(three_levels([](ByteWriter& w) { put_resource_data_entry(w, 0x48, 0x90000, 4); })),
         "PE: VA 0x490000 not in any section"},
        {"data not backed by the file",
         pe_with_resources(three_levels([](ByteWriter& w) { put_resource_data_entry(w, 0x48, 0x20010, 0x400); })),
         "PE: VA 0x420010+0x400 not backed by file data in .data"},
        {"directory larger than its section", pe_with_resources(root_to(0x20), 0x10000),
         "PE: VA 0x410000+0x10000 not backed by file data in .rsrc"},
    };
    for (const auto& c : cases) EXPECT_EQ(walk_error(c.file), c.message) << c.name;
}

TEST(PeResources, DirectoryOfTheLargestSizeIsRead) {
    ByteWriter w;
    // Named and numbered entries count together: 1 + 4095 is 4096, the largest number accepted.
    put_resource_directory(w, 0, 1, 4095);
    put_resource_name(w, 16 + 8 * 4096, u"N");
    // Without the subdirectory bit the entry is a data leaf, which the second field of
    // ResourceEntry reports as true.
    put_resource_entry(w, 0, 0, named_entry(16 + 8 * 4096), 0);
    for (std::size_t i = 1; i < 4096; ++i)
        put_resource_entry(w, 0, i, static_cast<std::uint32_t>(i), subdirectory(0x9000));
    const Bytes dir = w.take();
    // This reads a single level and follows nothing, so the target 0x9000 comes back as it stands
    // although the buffer ends before it.
    auto got = read_resource_directory(Reader(dir, "PE rsrc"), 0);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 4096u);
    EXPECT_EQ((*got)[0], (ResourceEntry{NameOrId::name("N"), true, 0}));
    EXPECT_EQ((*got)[4095], (ResourceEntry{NameOrId::id(4095), false, 0x9000}));
}

// Every entry of one level points at the same subdirectory: tiny files whose listing would
// run into billions of entries, or hundreds of megabytes of names.
TEST(PeResources, WalkHasOneBudget) {
    // The levels lie in rising order, so the check for backward pointers does not stop the walk
    // first. With 4096 entries at both levels about 64 KiB of file describe 4096 * 4096 =
    // 16,777,216 resources.
    auto fan_out = [](std::uint16_t root_entries, std::uint16_t type_entries) {
        ByteWriter w;
        const std::uint32_t a = 16 + 8 * root_entries;
        const std::uint32_t b = a + 16 + 8 * type_entries;
        put_resource_directory(w, 0, 0, root_entries);
        for (std::size_t i = 0; i < root_entries; ++i)
            put_resource_entry(w, 0, i, static_cast<std::uint32_t>(i), subdirectory(a));
        put_resource_directory(w, a, 0, type_entries);
        for (std::size_t i = 0; i < type_entries; ++i)
            put_resource_entry(w, a, i, static_cast<std::uint32_t>(i), subdirectory(b));
        put_resource_directory(w, b, 0, 1);
        put_resource_entry(w, b, 0, 0, b + 24);
        put_resource_data_entry(w, b + 24, kRsrcRva, 1);
        return pe_with_resources(w.take());
    };
    EXPECT_EQ(walk_error(fan_out(4096, 4096)), "PE rsrc: resource directory too large");
    // A listing of thousands of resources is well inside it.
    const Bytes wide_file = fan_out(2, 4096);
    auto wide = walk(wide_file);
    ASSERT_TRUE(wide) << wide.error().message();
    EXPECT_EQ(wide->size(), 8192u);

    // All names share one string of 65535 characters, the most a 16-bit length can give, stored
    // once after the data entry.
    auto long_names = [](std::uint16_t names) {
        ByteWriter w;
        const std::uint32_t a = 24;
        const std::uint32_t b = a + 16 + 8 * names;
        const std::uint32_t s = b + 24 + 16;
        put_resource_directory(w, 0, 0, 1);
        put_resource_entry(w, 0, 0, 3, subdirectory(a));
        put_resource_directory(w, a, names, 0);
        for (std::size_t i = 0; i < names; ++i)
            put_resource_entry(w, a, i, named_entry(s), subdirectory(b));
        put_resource_directory(w, b, 0, 1);
        put_resource_entry(w, b, 0, 0, b + 24);
        put_resource_data_entry(w, b + 24, kRsrcRva, 1);
        put_resource_name(w, s, std::u16string(65535, u'x'));
        return pe_with_resources(w.take());
    };
    // This tree has fewer entries than the one of 8192 resources accepted above, so it is the
    // names that use up the budget: 4096 * 65535 is over 268 million characters.
    EXPECT_EQ(walk_error(long_names(4096)), "PE rsrc: resource directory too large");
    const Bytes four_file = long_names(4);
    auto four = walk(four_file);
    ASSERT_TRUE(four) << four.error().message();
    ASSERT_EQ(four->size(), 4u);
    EXPECT_EQ((*four)[3].name, NameOrId::name(std::string(65535, 'x')));
}

TEST(PeResources, AddressesWrapAtThirtyTwoBits) {
    // Image base 0xFFFFF000 and RVA 0x2000 meet at 0x1000.
    const Bytes rsrc = testkit::build_resource_section(
        {{std::uint16_t{3}, std::uint16_t{1}, std::uint16_t{0}, ascii("wrapped")}}, 0x2000);
    testkit::SynthSection s;
    s.name = ".rsrc";
    // This must equal the RVA given to build_resource_section, because the data entries hold RVAs
    // and not offsets into the section.
    s.rva = 0x2000;
    s.bytes = rsrc;
    const Bytes file = SynthPe()
                           .image_base(0xFFFFF000)
                           .section(s)
                           .resource_directory(0x2000, static_cast<std::uint32_t>(rsrc.size()))
                           .bytes();
    // Both the directory and the data are found through wrapped addresses; a sum kept in 64 bits
    // would look for 0x100001000 and miss the section.
    auto got = walk(file);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ(text((*got)[0].data), "wrapped");
}

}  // namespace
}  // namespace vantrel
