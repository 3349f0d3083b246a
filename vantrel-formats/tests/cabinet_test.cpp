/*
 * Builds InstallShield 5 cabinets in memory with CabinetWriter and checks what Cabinet::open lists
 * and Cabinet::extract returns, from a plain file and from inside a disc image. One sample cabinet
 * serves the good path; damaged variants are made by overriding single fields of the writer or by
 * cutting the built bytes, and each is compared with its exact error text. Reading goes DiscFile,
 * then for images IsoVolume, then CabinetSource, then open, whose file records are what extract
 * takes. Test data comes from seeded noise, so expected bytes are made again instead of being
 * stored. One test compares the results with the external unshield tool, which must be installed.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "vantrel/disc/cabinet.hpp"
#include "vantrel/disc/disc_image.hpp"
#include "vantrel/formats/reader.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/cabinet_writer.hpp"
#include "vantrel/testkit/outside_tools.hpp"
#include "vantrel/testkit/sector_wrap.hpp"
#include "vantrel/testkit/synth_pc_release.hpp"

namespace vantrel::disc {
namespace {

using testkit::Bytes;
using testkit::CabinetMember;
using testkit::CabinetWriter;
using testkit::ascii;

// The same length and seed give the same bytes on every platform, since the standard fixes
// mt19937's output. Noise also hardly compresses, which the chunk size checks rely on.
Bytes noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// A member whose second half repeats its first, compressed in two chunks: the second chunk
// can only be short by copying from the first chunk's output.
Bytes repeated() {
    Bytes half = noise(3000, 5);
    // The second half is copied from a separate vector because a vector may not insert a range of
    // its own elements.
    Bytes out = half;
    out.insert(out.end(), half.begin(), half.end());
    return out;
}

CabinetWriter sample() {
    CabinetWriter w;
    // Members refer to these by index: 0 is the root and 1 is data\route, whose back-slash has to
    // come out as "/" in the listed path.
    w.directories = {ascii(""), ascii("data\\route")};
    w.members.push_back(CabinetMember::plain(0, "setup.ini", ascii("[setup]\n")));
    w.members.push_back(CabinetMember::plain(1, "a.bin", noise(3000, 1)));
    // Gives the length of the first chunk; the remaining 3000 of the 6000 bytes form the second.
    const std::size_t chunks[] = {3000};
    w.members.push_back(CabinetMember::deflated(1, "b.bin", repeated(), chunks, 9, testkit::ChunkLinks::Continued));
    CabinetMember skipped = CabinetMember::plain(0, "gone.bin", ascii("x"));
    skipped.flags = 8;
    // The offset points far outside the table, so open succeeds only if it passes over a member
    // with flag 8 before resolving its name.
    skipped.name_offset = 0x7fffffff;
    w.members.push_back(skipped);
    CabinetMember unicode = CabinetMember::plain(0, "", ascii("u"));
    // After the byte order mark come the units 0x6771 and 0x4eac, which must be listed as six
    // bytes of UTF-8, three for each.
    unicode.name = {0xff, 0xfe, 0x71, 0x67, 0xac, 0x4e};  // UTF-16LE, no zero byte
    w.members.push_back(unicode);
    return w;
}

// Lists and extracts the sample cabinet through `source`.
void check_sample(const CabinetSource& source) {
    auto cab = Cabinet::open(source);
    ASSERT_TRUE(cab) << to_string(cab.error());
    // Five members go in and four come out. The skipped one leaves no gap, so files[3] is the
    // writer's members[4].
    ASSERT_EQ(cab->files.size(), 4u);
    const std::string paths[] = {"setup.ini", "data/route/a.bin", "data/route/b.bin", "\xe6\x9d\xb1\xe4\xba\xac"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(cab->files[i].path, paths[i]);
    EXPECT_EQ(cab->files[2].flags, 4u);
    EXPECT_EQ(cab->files[2].expanded_size, 6000u);

    const Bytes expected[] = {ascii("[setup]\n"), noise(3000, 1), repeated(), ascii("u")};
    for (std::size_t i = 0; i < 4; ++i) {
        auto data = Cabinet::extract(source, cab->files[i]);
        ASSERT_TRUE(data) << cab->files[i].path << ": " << to_string(data.error());
        EXPECT_TRUE(*data == expected[i]) << cab->files[i].path;
    }
}

TEST(Cabinet, SecondChunkRefersBackIntoTheFirst) {
    // The stored form is a 16-bit little-endian length followed by that many bytes, once per
    // chunk. The second length therefore lies at 2 + first, and the total is both chunks plus 4
    // bytes of lengths.
    const Bytes stored = sample().members[2].stored;
    const Reader r(stored, "chunks");
    const std::uint16_t first = *r.u16_at(0);
    const std::uint16_t second = *r.u16_at(2u + first);
    EXPECT_GT(first, 2900u);
    // One deflate match copies at most 258 bytes, so about a dozen matches cover the 3000 repeated
    // bytes. Without the first chunk as history the noise would take about 3000 bytes again.
    EXPECT_LT(second, 100u);
    EXPECT_EQ(stored.size(), 4u + first + second);
}

TEST(Cabinet, ReadsMembersFromAPlainFile) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "DATA1.CAB", sample().build());
    auto file = DiscFile::open(tmp / "DATA1.CAB");
    ASSERT_TRUE(file);
    check_sample(CabinetSource(*file));
}

TEST(Cabinet, ReadsMembersFromInsideADiscImage) {
    testkit::TempDir tmp;
    std::filesystem::create_directories(tmp / "root");
    testkit::write_file(tmp / "root" / "DATA1.CAB", sample().build());
    const Bytes iso = testkit::make_iso(tmp / "root", tmp / "disc.iso");
    testkit::write_file(tmp / "disc.bin", testkit::wrap_sectors(iso, 2352, testkit::SectorMode::Mode1));
    // Both images hold the same volume, once as bare ISO data and once wrapped in 2352-byte raw
    // sectors, so the cabinet must read alike through either layout.
    for (const char* image : {"disc.iso", "disc.bin"}) {
        SCOPED_TRACE(image);
        auto file = DiscFile::open(tmp / image);
        ASSERT_TRUE(file);
        // The result of is_dreamcast_disc is dereferenced and handed on to IsoVolume::open, so it
        // carries what the volume is opened from and not just a yes or no.
        auto volume = IsoVolume::open(*is_dreamcast_disc(*file, 0));
        ASSERT_TRUE(volume);
        // Asked for in lower case although the file was written as DATA1.CAB: the lookup must not
        // depend on case.
        auto rec = volume->find("data1.cab");
        // There are two layers to check: the lookup itself can fail, or it can work and hold no
        // record.
        ASSERT_TRUE(rec && *rec);
        check_sample(CabinetSource(volume->file(**rec)));
    }
}

// An independent reader of the cabinet path: unshield lists and extracts the synthetic
// release's DATA1.CAB, and every member it writes holds the bytes our reader extracts, which
// are the installed files.
TEST(Cabinet, UnshieldListsAndExtractsTheSyntheticReleaseAsWeDo) {
    testkit::TempDir tmp;
    const testkit::SynthPcRelease release = testkit::synthetic_pc_release();
    release.write_to(tmp.path());
    const std::filesystem::path cab = tmp / "disc" / "DATA1.CAB";
    const std::filesystem::path out = tmp / "unshielded";
    int status = -1;
    std::string listed = testkit::run_command("unshield l '" + cab.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << listed;
    // It lists the members under their group, with back-slashes.
    std::replace(listed.begin(), listed.end(), '\\', '/');
    const std::string extracted =
        testkit::run_command("unshield -d '" + out.string() + "' x '" + cab.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << extracted;
    // The leading space keeps a count from matching the tail of a longer one, as "2 files" would
    // match inside "12 files".
    EXPECT_NE(listed.find(fmt::format(" {} files", release.installed.size())), std::string::npos) << listed;

    auto file = DiscFile::open(cab);
    ASSERT_TRUE(file);
    const CabinetSource source(*file);
    auto opened = Cabinet::open(source);
    ASSERT_TRUE(opened) << to_string(opened.error());
    ASSERT_EQ(opened->files.size(), release.installed.size());
    std::set<std::string> ours;
    std::size_t compressed = 0;
    for (const CabinetFile& f : opened->files) {
        ours.insert(f.path);
        // The space before and the newline after pin the whole path, so a name that is only part
        // of a longer one does not count.
        EXPECT_NE(listed.find(" Program_Executable_Files/" + f.path + "\n"), std::string::npos)
            << f.path << " not listed:\n" << listed;
        auto data = Cabinet::extract(source, f);
        ASSERT_TRUE(data) << f.path << ": " << to_string(data.error());
        EXPECT_TRUE(*data == release.installed.at(f.path)) << f.path;
        const std::filesystem::path theirs = out / "Program_Executable_Files" / f.path;
        ASSERT_TRUE(std::filesystem::is_regular_file(theirs)) << theirs << "\n" << extracted;
        EXPECT_TRUE(testkit::read_file(theirs) == *data) << f.path;
        compressed += (f.flags & 4) != 0;
    }
    // Every member but the executable is compressed, so the chunks are what was compared.
    EXPECT_EQ(compressed, release.installed.size() - 1);
    // Collects what unshield really wrote. Comparing the sets catches a member it extracted that
    // we do not list, which the loop above cannot see.
    std::set<std::string> written;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out / "Program_Executable_Files"))
        if (e.is_regular_file())
            written.insert(std::filesystem::relative(e.path(), out / "Program_Executable_Files").generic_string());
    EXPECT_EQ(written, ours);
}

// The message of opening a cabinet made of `bytes`, held in a plain file.
std::string open_error(const Bytes& bytes) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "c.cab", bytes);
    auto r = Cabinet::open(CabinetSource(*DiscFile::open(tmp / "c.cab")));
    // Success is turned into a string too, so a table of expected messages also reports a cabinet
    // that opened when it should not have.
    return r ? std::string("opened") : to_string(r.error());
}

// Where the descriptor of member `i` lies in the file table of a built cabinet.
std::uint32_t descriptor_at(const CabinetWriter& w, const Bytes& built, std::size_t i) {
    // The table begins with 4-byte offsets, directories first and then members: member 4 of the
    // sample, behind 2 directories, has its entry at 4 * (2 + 4) = 24. The value found there
    // counts from the table's start.
    return load_le32(built.data() + CabinetWriter::kTableOffset + 4 * (w.directories.size() + i));
}

TEST(Cabinet, OpenRefusesDamagedHeadersAndTables) {
    struct Case {
        const char* name;
        Bytes cabinet;
        std::string message;
    };
    std::vector<Case> cases;
    {
        Bytes b = sample().build();
        b[0] = 'X';
        cases.push_back({"magic", b, "InstallShield cabinet: bad magic [58, 53, 63, 28]"});
    }
    {
        CabinetWriter w = sample();
        w.version = 0x02000000;
        cases.push_back({"version", w.build(),
                         "InstallShield cabinet: version 0x02000000: only InstallShield 5 (0x01xxxxxx) is supported"});
    }
    {
        CabinetWriter w = sample();
        // The limit is 0x1000000 bytes, so this is the smallest size refused;
        // TablePlausibilityLimitsAreInclusive covers the limit itself.
        w.table_size = 0x1000001;
        cases.push_back({"table one byte too big", w.build(), "InstallShield cabinet: implausible file table"});
        // Drops the size override so that only the counts can cause the next refusal.
        w.table_size.reset();
        // With the sample's 5 members a 32-bit sum would come to 4 and look harmless, so the sum
        // has to be taken in a wider type.
        w.dir_count = 0xffffffffu;  // with the files, a sum that wraps at 32 bits
        cases.push_back({"counts", w.build(), "InstallShield cabinet: implausible file table"});
    }
    {
        CabinetWriter w = sample();
        // Built once just to learn where the last descriptor lies, then again with the table cut
        // short inside it.
        const Bytes b = w.build();
        const std::uint32_t last = descriptor_at(w, b, 4);
        w.table_size = last + 9;  // the flags at + 8 lack a byte
        cases.push_back({"read past the table", w.build(),
                         fmt::format("InstallShield file table: need 2 bytes at offset {:#x}, input is {} bytes",
                                     last + 8, last + 9)});
    }
    {
        CabinetWriter w = sample();
        w.table_tail = ascii("abc");
        // Points at the "a" of the three tail bytes, which have no zero byte after them before the
        // table ends, so the search for the end of the name must stop at the table's edge.
        w.members[0].name_offset = w.table_bytes() - 3;
        cases.push_back({"unterminated name", w.build(),
                         fmt::format("InstallShield cabinet: unterminated name at {:#x}", w.table_bytes() - 3)});
        w.members[0].name_offset = 0x10000000;
        cases.push_back({"name outside the table", w.build(),
                         "InstallShield cabinet: unterminated name at 0x10000000"});
    }
    {
        CabinetWriter w = sample();
        // The sample has two directories, so 2 is the first index out of range.
        w.members[1].directory = 2;
        cases.push_back({"directory index", w.build(), "InstallShield cabinet: a.bin: directory 2 out of range"});
    }
    {
        const Bytes b = sample().build();
        // The two cuts end the file 40 bytes into the descriptor and 10 bytes into the table, and
        // the offset in the message tells which of the reads failed.
        cases.push_back({"no descriptor", Bytes(b.begin(), b.begin() + CabinetWriter::kDescriptorOffset + 40),
                         fmt::format("disc image: read at {:#x}: unexpected end of file", CabinetWriter::kDescriptorOffset)});
        cases.push_back({"no table", Bytes(b.begin(), b.begin() + CabinetWriter::kTableOffset + 10),
                         fmt::format("disc image: read at {:#x}: unexpected end of file", CabinetWriter::kTableOffset)});
    }
    for (const auto& c : cases) EXPECT_EQ(open_error(c.cabinet), c.message) << c.name;
}

TEST(Cabinet, TablePlausibilityLimitsAreInclusive) {
    {
        CabinetWriter w = sample();
        // Pads the table with zeros to exactly the largest size allowed.
        w.table_tail.assign(0x1000000 - w.table_bytes(), 0);
        ASSERT_EQ(w.table_bytes(), 0x1000000u);
        EXPECT_EQ(open_error(w.build()), "opened");
    }
    {
        CabinetWriter w;
        // 99998 directories and 2 files make 100000 entries, the most that is accepted. Claiming
        // one more directory, or one more file, gives 100001 and is refused.
        w.directories.assign(99998, Bytes{});
        w.members.push_back(CabinetMember::plain(0, "a", ascii("a")));
        // 99997 is the last valid directory index, so the bounds check is tried at its upper edge
        // too.
        w.members.push_back(CabinetMember::plain(99997, "b", ascii("b")));
        EXPECT_EQ(open_error(w.build()), "opened");
        w.dir_count = 99999;
        EXPECT_EQ(open_error(w.build()), "InstallShield cabinet: implausible file table");
        w.dir_count.reset();
        w.file_count = 3;
        EXPECT_EQ(open_error(w.build()), "InstallShield cabinet: implausible file table");
    }
}

// The message of extracting the one member of a cabinet, from a plain file.
std::string extract_result(const CabinetMember& member, std::string* data = nullptr) {
    CabinetWriter w;
    w.directories = {Bytes{}};
    w.members = {member};
    testkit::TempDir tmp;
    testkit::write_file(tmp / "c.cab", w.build());
    const CabinetSource source(*DiscFile::open(tmp / "c.cab"));
    auto cab = Cabinet::open(source);
    // The prefix tells a failure to open from a failure to extract, since both can carry the same
    // kind of message.
    if (!cab) return "open: " + to_string(cab.error());
    auto r = Cabinet::extract(source, cab->files.at(0));
    if (!r) return to_string(r.error());
    if (data) data->assign(r->begin(), r->end());
    return "extracted";
}

CabinetMember compressed(Bytes stored, std::uint32_t expanded) {
    CabinetMember m;
    m.name = ascii("m.bin");
    m.flags = 4;
    m.expanded_size = expanded;
    // The size has to be read before `stored` is moved from on the next line. `expanded` is taken
    // as given, so a caller can declare a size that the chunks do not match.
    m.compressed_size = static_cast<std::uint32_t>(stored.size());
    m.stored = std::move(stored);
    return m;
}

TEST(Cabinet, ExtractRefusesDamagedMembers) {
    const Bytes fifty = noise(50, 2);
    const std::size_t whole[] = {50};
    const Bytes stored50 = testkit::cabinet_chunks(fifty, whole, 0);
    Bytes trailing = stored50;
    // One byte behind the last chunk is too few for another 2-byte length.
    trailing.push_back(0x01);
    const std::size_t halves[] = {800};
    const Bytes two_stored_chunks = testkit::cabinet_chunks(noise(1600, 3), halves, 0);

    struct Case {
        const char* name;
        CabinetMember member;
        std::string message;
    };
    CabinetMember split = CabinetMember::plain(0, "s.bin", ascii("x"));
    split.flags = 1;
    CabinetMember obfuscated = split;
    obfuscated.flags = 2 | 4;
    CabinetMember past_file = CabinetMember::plain(0, "p.bin", ascii("x"));
    past_file.data_offset = 0x100000;
    CabinetMember huge_stored = compressed(stored50, 50);
    huge_stored.compressed_size = 0xfffffff0u;
    // Offset plus size, 0x200 + 0xfffffff0, wraps at 32 bits to 0x1f0, below the offset itself. A
    // bounds check done in 32 bits would let it pass.
    huge_stored.data_offset = 0x200;
    // The hand-made chunks start with their 16-bit length: {0, 0, 1} declares 0 bytes, {0x10,
    // 0x00, 1, 2} declares 16 with 2 present, and {0x01, 0x00, 0x07} holds one byte whose low
    // three bits mean final block, type 3. The level 0 chunks are valid, so those cases fail only
    // on the declared size; of the two 800-byte chunks the first fits in 1000 and the second
    // brings the total to 1600.
    const Case cases[] = {
        {"split", split, "InstallShield cabinet: s.bin: split or obfuscated files are not supported"},
        {"obfuscated", obfuscated, "InstallShield cabinet: s.bin: split or obfuscated files are not supported"},
        {"empty chunk", compressed({0, 0, 1}, 1), "InstallShield cabinet: m.bin: empty chunk"},
        {"chunk data past the stored size", compressed({0x10, 0x00, 1, 2}, 1),
         "InstallShield cabinet: need 16 bytes at offset 0x2, input is 4 bytes"},
        {"chunk length past the stored size", compressed(trailing, 50),
         fmt::format("InstallShield cabinet: need 2 bytes at offset {:#x}, input is {} bytes", stored50.size(),
                     trailing.size())},
        {"inflate error", compressed({0x01, 0x00, 0x07}, 1), "deflate: reserved block type 3"},
        {"expands short", compressed(stored50, 100), "InstallShield cabinet: m.bin: expanded to 50 bytes, expected 100"},
        {"expands long", compressed(stored50, 40), "InstallShield cabinet: m.bin: expanded to 50 bytes, expected 40"},
        // The cap counts the earlier chunks: the second chunk passes it.
        {"second chunk passes the size", compressed(two_stored_chunks, 1000),
         "InstallShield cabinet: m.bin: expanded to 1600 bytes, expected 1000"},
        {"no chunks", compressed({}, 5), "InstallShield cabinet: m.bin: expanded to 0 bytes, expected 5"},
        {"data past the file", past_file, fmt::format("disc image: read at {:#x}: unexpected end of file", 0x100000)},
        {"stored size past the file", huge_stored, "disc image: read at 0x200: unexpected end of file"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_result(c.member), c.message) << c.name;
}

TEST(Cabinet, InflationStopsAsSoonAsTheMemberPassesItsSize) {
    const Bytes zeros(4 << 20, 0);
    const std::size_t one[] = {zeros.size()};
    const std::string got = extract_result(compressed(testkit::cabinet_chunks(zeros, one, 9), 1000));
    const std::string prefix = "InstallShield cabinet: m.bin: expanded to ";
    ASSERT_TRUE(got.starts_with(prefix)) << got;
    // stoul stops at the space after the digits, which gives the count at which extraction gave
    // up.
    const std::size_t n = std::stoul(got.substr(prefix.size()));
    EXPECT_GT(n, 1000u);
    // A single deflate match adds at most 258 bytes, so a check after each step overshoots by no
    // more than that instead of expanding all 4 MiB.
    EXPECT_LE(n, 1000u + 258u);
    EXPECT_TRUE(got.ends_with(" bytes, expected 1000")) << got;

    // A declared size far beyond what the stored bytes can hold reserves nothing for it.
    const std::size_t whole[] = {50};
    EXPECT_EQ(extract_result(compressed(testkit::cabinet_chunks(noise(50, 2), whole, 9), 0xffffffffu)),
              "InstallShield cabinet: m.bin: expanded to 50 bytes, expected 4294967295");
}

TEST(Cabinet, StoredMembersIgnoreTheCompressedSize) {
    CabinetMember m = CabinetMember::plain(0, "plain.bin", ascii("as stored"));
    // Extraction of a stored member must go by its expanded size alone; a read of this many bytes
    // would run past the file.
    m.compressed_size = 0xffffffffu;
    std::string data;
    EXPECT_EQ(extract_result(m, &data), "extracted");
    EXPECT_EQ(data, "as stored");
    // Starts as non-empty so that the last check proves the result was assigned. A compressed
    // member without chunks is valid when its declared size is 0, whereas
    // ExtractRefusesDamagedMembers declares 5 and is refused.
    std::string empty = "x";
    EXPECT_EQ(extract_result(compressed({}, 0), &empty), "extracted");
    EXPECT_EQ(empty, "");
}

TEST(Cabinet, ReadsPastTheVolumeFileFailWithItsSize) {
    testkit::TempDir tmp;
    std::filesystem::create_directories(tmp / "root");
    CabinetWriter w = sample();
    // Lies past the end of the cabinet. In an image more sectors may follow a file, so the limit
    // must be the cabinet's own length: the message counts from the start of DATA1.CAB and gives
    // its size, not the image's.
    w.members[1].data_offset = 0x10000;
    const Bytes built = w.build();
    testkit::write_file(tmp / "root" / "DATA1.CAB", built);
    testkit::make_iso(tmp / "root", tmp / "disc.iso");
    auto file = DiscFile::open(tmp / "disc.iso");
    ASSERT_TRUE(file);
    auto volume = IsoVolume::open(*is_dreamcast_disc(*file, 0));
    ASSERT_TRUE(volume);
    const CabinetSource source(volume->file(**volume->find("DATA1.CAB")));
    auto cab = Cabinet::open(source);
    ASSERT_TRUE(cab);
    EXPECT_EQ(to_string(Cabinet::extract(source, cab->files[1]).error()),
              fmt::format("ISO 9660 file: need 3000 bytes at offset 0x10000, input is {} bytes", built.size()));
}

}  // namespace
}  // namespace vantrel::disc
