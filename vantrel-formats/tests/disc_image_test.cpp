/*
 * Tests the reading of ISO 9660 volumes out of disc image files, from raw byte reads up to files
 * looked up by path. The usual path is that test bytes are written to a temporary file and opened
 * as a DiscFile, is_dreamcast_disc works out the sector layout as a track, IsoVolume::open reads
 * the volume on that track, and find yields a record whose content is then read. Expected content
 * comes from seeded noise or from the plain 2048-byte image, which is wrapped into raw sectors to
 * check that both layouts give equal data. Failures are compared by their full message, so
 * rewording an error or changing the offset it reports breaks these tests.
 */
#include <gtest/gtest.h>

#include <system_error>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "vantrel/disc/disc_image.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/sector_wrap.hpp"
#include "vantrel/testkit/shared_fixture.hpp"

namespace vantrel::disc {
namespace {

using testkit::Bytes;
using testkit::SectorMode;

// The same n and seed give the same bytes on each platform, because the standard fixes the output
// of mt19937. Tests can therefore call this again to get the expected content instead of keeping a
// copy.
Bytes disc_image_noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Writes the bytes under the given name and opens the result. A failed open throws, which gtest
// reports as a failure of the running test, so callers get a DiscFile without checking.
DiscFile open_bytes(const testkit::TempDir& dir, const std::string& name, const Bytes& bytes) {
    testkit::write_file(dir / name, bytes);
    auto f = DiscFile::open(dir / name);
    if (!f) throw std::runtime_error(f.error().short_form());
    return std::move(*f);
}

// One ISO 9660 image (2048-byte sectors) shared by the tests: a cabinet-sized file, a
// sub-folder, and enough files that the root directory spans two blocks, with ZLAST.BIN in
// the second.
struct SharedIso {
    testkit::TempDir dir;
    // 5000 bytes take three sectors (2048 + 2048 + 904), so reading the file crosses sector
    // boundaries and ends in a partly used one.
    Bytes cab = disc_image_noise(5000, 7);
    Bytes iso;
    SharedIso() {
        const auto root = dir / "root";
        std::filesystem::create_directories(root / "SUB");
        testkit::write_file(root / "DATA1.CAB", cab);
        testkit::write_file(root / "SUB" / "INNER.TXT", testkit::ascii("inner file\n"));
        // A directory record takes 33 bytes plus its name, so 60 records with 12-character names
        // need at least 2700 bytes, more than one 2048-byte block. Fewer fillers could leave
        // ZLAST.BIN in the first block.
        for (int i = 0; i < 60; ++i)
            testkit::write_file(root / fmt::format("FILLER{:02}.DAT", i), testkit::ascii("x"));
        testkit::write_file(root / "ZLAST.BIN", testkit::ascii("last entry"));
        iso = testkit::make_iso(root, dir / "plain.iso", "-V VANTREL_TEST");
    }
};

class DiscImage : public testing::Test {
protected:
    void SetUp() override {
        // The pointers taken here are const because the tests share one image; a test that needs
        // altered bytes makes its own copy. A failed assertion in SetUp keeps the test body from
        // running with null pointers.
        const SharedIso* shared = fixture_.get();
        ASSERT_TRUE(shared) << fixture_.error();
        dir_ = &shared->dir;
        cab_ = &shared->cab;
        iso_ = &shared->iso;
    }

    static testkit::SharedFixture<SharedIso> fixture_;
    const testkit::TempDir* dir_ = nullptr;
    const Bytes* cab_ = nullptr;
    const Bytes* iso_ = nullptr;
};
testkit::SharedFixture<SharedIso> DiscImage::fixture_;

TEST_F(DiscImage, ProbeFindsEveryLayoutAndTheVolumeReadsAlike) {
    struct Case {
        const char* name;
        Bytes image;
        std::uint64_t start;
        std::uint64_t sector_size;
        std::uint64_t data_offset;
    };
    // 4096 bytes of filler ahead of the first sector, for the case where the track does not begin
    // at the start of the file.
    Bytes shifted(4096, 0x11);
    const Bytes raw = testkit::wrap_sectors(*iso_, 2352, SectorMode::Mode1);
    shifted.insert(shifted.end(), raw.begin(), raw.end());
    // A raw sector opens with 12 sync bytes and a 4-byte header, so mode 1 data begins at 16; mode
    // 2 form 1 adds an 8-byte subheader, giving 24. The 2448-byte sectors carry 96 more bytes
    // after the 2352, which leaves the data offset as it is.
    const Case cases[] = {
        {"iso", *iso_, 0, 2048, 0},
        {"2352 mode 1", raw, 0, 2352, 16},
        {"2352 mode 2", testkit::wrap_sectors(*iso_, 2352, SectorMode::Mode2Form1), 0, 2352, 24},
        {"2448 mode 1", testkit::wrap_sectors(*iso_, 2448, SectorMode::Mode1), 0, 2448, 16},
        {"2448 mode 2", testkit::wrap_sectors(*iso_, 2448, SectorMode::Mode2Form1), 0, 2448, 24},
        {"2352 mode 1 at 4096", shifted, 4096, 2352, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TempDir tmp;
        const DiscFile file = open_bytes(tmp, "image", c.image);
        // These images hold no Dreamcast boot sector and are still accepted: what the probe looks
        // for here is an ISO 9660 volume at the given start.
        auto track = is_dreamcast_disc(file, c.start);
        ASSERT_TRUE(track);
        EXPECT_EQ(track->start, c.start);
        EXPECT_EQ(track->sector_size, c.sector_size);
        EXPECT_EQ(track->data_offset, c.data_offset);
        EXPECT_EQ(track->base_lba, 0u);

        auto volume = IsoVolume::open(*track);
        ASSERT_TRUE(volume) << to_string(volume.error());
        EXPECT_EQ(volume->volume_id, "VANTREL_TEST");
        auto cab = volume->find("DATA1.CAB");
        // find has two levels of result: the outer one fails on an error, the inner one is empty
        // when the path does not exist. Both must hold before the record is used.
        ASSERT_TRUE(cab && *cab);
        EXPECT_FALSE((*cab)->is_dir);
        auto bytes = volume->read_file(**cab);
        ASSERT_TRUE(bytes) << to_string(bytes.error());
        EXPECT_TRUE(*bytes == *cab_);
        auto inner = volume->find("sub/inner.txt");
        ASSERT_TRUE(inner && *inner);
        EXPECT_TRUE(*volume->read_file(**inner) == testkit::ascii("inner file\n"));
    }
}

TEST_F(DiscImage, ProbeFindsNothingWithoutAVolumeDescriptor) {
    // The volume descriptor starts at sector 16 with a type byte followed by "CD001". Keeping five
    // bytes of it leaves "CD00", one character short of the full mark.
    Bytes truncated(iso_->begin(), iso_->begin() + 16 * 2048 + 5);
    const Bytes cases[] = {
        {},
        Bytes(100, 0),
        truncated,
        // Sync and mode bytes everywhere, but sector 16 holds no "CD001".
        testkit::wrap_sectors(Bytes(40 * 2048, 0), 2352, SectorMode::Mode1),
        testkit::wrap_sectors(Bytes(40 * 2048, 0), 2448, SectorMode::Mode2Form1),
    };
    for (const auto& image : cases) {
        testkit::TempDir tmp;
        EXPECT_FALSE(is_dreamcast_disc(open_bytes(tmp, "image", image), 0)) << image.size();
    }
}

TEST_F(DiscImage, GdRomTrackHasBase45000AndRefusesSectorsBeforeIt) {
    testkit::TempDir tmp;
    const auto root = tmp / "gd";
    std::filesystem::create_directories(root);
    testkit::write_file(root / "PROGRAM.BIN", disc_image_noise(3000, 9));
    Bytes boot = testkit::dreamcast_boot_sector();
    // The ISO 9660 system area is the 16 sectors ahead of the volume descriptor, so the boot data
    // is padded to fill exactly that.
    boot.resize(16 * 2048, 0);
    testkit::write_file(tmp / "boot.bin", boot);
    // The -C option numbers the extents from 45000, although the image itself starts at its own
    // sector 0. Readers must subtract the base to turn a sector number into a file position.
    const Bytes track_data = testkit::make_iso(
        root, tmp / "gd.iso", fmt::format("-G '{}' -C 0,45000", (tmp / "boot.bin").string()));
    // Sector 45100 is read below and compared with the image's sector 100, which ends at byte 101
    // * 2048; a smaller image would put that comparison out of bounds.
    ASSERT_GT(track_data.size(), 101u * 2048);
    const DiscFile file = open_bytes(tmp, "track03.bin",
                                     testkit::wrap_sectors(track_data, 2352, SectorMode::Mode1, 45000));

    auto track = is_dreamcast_disc(file, 0);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->base_lba, 45000u);
    EXPECT_EQ(track->sector_size, 2352u);
    EXPECT_EQ(track->data_offset, 16u);

    auto volume = IsoVolume::open(*track);
    ASSERT_TRUE(volume) << to_string(volume.error());
    EXPECT_GE(volume->root.extent, 45000u);
    auto program = volume->find("program.bin");
    ASSERT_TRUE(program && *program);
    // The record's extent counts from 45000 as well, so this read works only if the track's base
    // is subtracted.
    EXPECT_TRUE(*volume->read_file(**program) == disc_image_noise(3000, 9));

    Bytes sector(2048);
    ASSERT_TRUE(read_disc_sectors(*track, 45100, 0, sector));
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), track_data.begin() + 100 * 2048));

    EXPECT_EQ(to_string(read_disc_sectors(*track, 44999, 0, sector).error()),
              "disc image: sector 44999 is before the track (base 45000)");
    // An empty read is refused too: the sector number is checked even when there is nothing to
    // copy.
    EXPECT_EQ(to_string(read_disc_sectors(*track, 44999, 0, std::span(sector).first(0)).error()),
              "disc image: sector 44999 is before the track (base 45000)");
}

TEST_F(DiscImage, ReadsAcrossSectorsReturnOnlyUserData) {
    const std::pair<std::size_t, SectorMode> layouts[] = {
        {2352, SectorMode::Mode1}, {2448, SectorMode::Mode2Form1}};
    for (auto [size, mode] : layouts) {
        testkit::TempDir tmp;
        // The DiscFile is a temporary that is gone after this statement, so the track has to keep
        // the file usable by itself for the reads below.
        auto track = is_dreamcast_disc(open_bytes(tmp, "image", testkit::wrap_sectors(*iso_, size, mode)), 0);
        ASSERT_TRUE(track);
        // 1948 bytes of sector 20, all of sector 21, 300 bytes of sector 22.
        Bytes out(1948 + 2048 + 300);
        ASSERT_TRUE(read_disc_sectors(*track, 20, 100, out));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), iso_->begin() + 20 * 2048 + 100));
        // An offset past the first sector starts in a later one.
        ASSERT_TRUE(read_disc_sectors(*track, 20, 5000, out));
        EXPECT_TRUE(std::equal(out.begin(), out.end(), iso_->begin() + 20 * 2048 + 5000));
        EXPECT_TRUE(read_disc_sectors(*track, 20, 0, std::span(out).first(0)));
    }
}

TEST_F(DiscImage, ShortImagesFailWithTheOffsetOfTheRead) {
    // The probe's result is dereferenced unchecked, so the lambda is for images whose volume
    // descriptor is intact. The shortened images below still qualify, being cut well after sector
    // 16.
    auto volume_of = [](const DiscFile& f) { return IsoVolume::open(*is_dreamcast_disc(f, 0)); };
    testkit::TempDir tmp;
    const DiscFile whole = open_bytes(tmp, "whole", *iso_);
    // The record comes from the whole image and is reused on the cut ones, so the failures below
    // come from reading the data and not from the lookup.
    const IsoDirRecord cab = **volume_of(whole)->find("DATA1.CAB");
    const std::uint64_t e = cab.extent;

    // The image ends inside the cabinet's second sector.
    const Bytes iso_short(iso_->begin(), iso_->begin() + static_cast<std::ptrdiff_t>((e + 1) * 2048 + 1000));
    const Bytes raw = testkit::wrap_sectors(*iso_, 2352, SectorMode::Mode1);
    // The second raw sector keeps its first 1000 bytes: 16 of sync and header and 984 of the 2048
    // data bytes. The cabinet's first sector is complete.
    const Bytes raw_short(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>((e + 1) * 2352 + 1000));
    struct Case {
        const Bytes* image;
        std::uint64_t offset;  // the single read of a 2048-byte track, the failing sector's of a raw one
    };
    // With 2048-byte sectors the data is contiguous and read in one go, so the error names the
    // start of the file's data. Raw sectors are read one at a time, so it names the data of the
    // second sector, where reading stopped.
    const Case cases[] = {{&iso_short, e * 2048}, {&raw_short, (e + 1) * 2352 + 16}};
    for (const auto& c : cases) {
        const DiscFile file = open_bytes(tmp, "short", *c.image);
        auto volume = volume_of(file);
        ASSERT_TRUE(volume);
        const std::string message =
            fmt::format("disc image: read at {:#x}: unexpected end of file", c.offset);
        EXPECT_EQ(to_string(volume->read_file(cab).error()), message);
        Bytes out(cab.size);
        EXPECT_EQ(to_string(read_disc_sectors(volume->track, cab.extent, 0, out).error()), message);
    }
}

TEST_F(DiscImage, RecordSizesAreCheckedAgainstTheImageBeforeAllocating) {
    testkit::TempDir tmp;
    auto volume = IsoVolume::open(*is_dreamcast_disc(open_bytes(tmp, "image", *iso_), 0));
    ASSERT_TRUE(volume);
    // Sector 30 starts at 30 * 2048 = 61440 = 0xf000, the offset in both messages. The size is
    // close to 4 GiB, far past the end of the image, so a buffer must not be sized from the record
    // alone.
    const IsoDirRecord forged{"HUGE", 30, 0xffffff00u, false};
    EXPECT_EQ(to_string(volume->read_file(forged).error()),
              "disc image: read at 0xf000: unexpected end of file");
    // A directory's size is checked the same way before it is read.
    IsoVolume forged_root = *volume;
    forged_root.root = forged;
    forged_root.root.is_dir = true;
    EXPECT_EQ(to_string(forged_root.find("X").error()),
              "disc image: read at 0xf000: unexpected end of file");
}

TEST_F(DiscImage, FindIgnoresCaseAndBlockPadding) {
    testkit::TempDir tmp;
    auto volume = IsoVolume::open(*is_dreamcast_disc(open_bytes(tmp, "image", *iso_), 0));
    ASSERT_TRUE(volume);
    // Directory records do not cross a block boundary; the rest of the first block is zero
    // padding. A search that took the padding for the end of the directory would miss ZLAST.BIN.
    ASSERT_GT(volume->root.size, 2048u);  // the root spans two blocks

    for (const char* path : {"DATA1.CAB", "data1.cab", "/Data1.Cab", "SUB//INNER.TXT"})
        EXPECT_TRUE(*volume->find(path)) << path;
    auto last = volume->find("zlast.bin");
    ASSERT_TRUE(last && *last);
    EXPECT_TRUE(*volume->read_file(**last) == testkit::ascii("last entry"));
    // Paths without any name in them resolve to the root record itself.
    for (const char* path : {"", "/", "///"}) EXPECT_EQ(**volume->find(path), volume->root) << path;
    // A missing name is an empty result and not an error, even when it is a folder in the middle
    // of the path. Going on through a regular file, as below, is an error.
    for (const char* path : {"missing", "SUB/missing", "missing/DATA1.CAB"})
        EXPECT_FALSE(*volume->find(path)) << path;
    EXPECT_EQ(to_string(volume->find("DATA1.CAB/setup.exe").error()),
              "ISO 9660: DATA1.CAB is not a directory");
}

TEST(DiscVolume, RefusesAMissingVolumeDescriptor) {
    testkit::TempDir tmp;
    // 20 sectors are enough for sector 16 to be read, so the failure comes from its content. The
    // track is built by hand because the probe finds nothing in such an image.
    const DiscFile file = open_bytes(tmp, "zeros", Bytes(20 * 2048, 0));
    const DiscTrack track{file, 0, 2048, 0, 0};
    EXPECT_EQ(to_string(IsoVolume::open(track).error()),
              "ISO 9660 volume descriptor: bad magic [00, 00, 00, 00, 00, 00]");
    // 100 bytes end long before sector 16, so here the read itself fails, at 16 * 2048 = 0x8000.
    const DiscTrack short_track{open_bytes(tmp, "short", Bytes(100, 0)), 0, 2048, 0, 0};
    EXPECT_EQ(to_string(IsoVolume::open(short_track).error()),
              "disc image: read at 0x8000: unexpected end of file");
}

TEST(DiscFileReads, ExactReadsAndMissingFiles) {
    testkit::TempDir tmp;
    const DiscFile file = open_bytes(tmp, "f", testkit::ascii("0123456789"));
    EXPECT_EQ(file.size(), 10u);
    Bytes out(4);
    ASSERT_TRUE(read_exact_at(file, 6, out));
    EXPECT_TRUE(out == testkit::ascii("6789"));
    // An empty read succeeds even far past the end of the file.
    EXPECT_TRUE(read_exact_at(file, 1000, std::span(out).first(0)));
    // 7 + 4 = 11 is one byte more than the file holds; a partial read counts as a failure.
    EXPECT_EQ(to_string(read_exact_at(file, 7, out).error()),
              "disc image: read at 0x7: unexpected end of file");
    // Adding 4 to this offset wraps around to 2, which would look like a position inside the file.
    // The bounds check must not rely on that sum.
    EXPECT_EQ(to_string(read_exact_at(file, std::numeric_limits<std::uint64_t>::max() - 1, out).error()),
              "disc image: read at 0xfffffffffffffffe: unexpected end of file");
    auto missing = DiscFile::open(tmp / "missing");
    ASSERT_FALSE(missing);
#ifdef _WIN32
    // The Windows API's own texts for its codes (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED):
    // each system words them its own way, Wine included.
    EXPECT_EQ(missing.error().message(), std::system_category().message(2));
    // Code 3 is the system's path-not-found text. Being different from it shows that the message
    // belongs to the specific code.
    EXPECT_NE(missing.error().message(), std::system_category().message(3));
    // Opening a folder as a file gives access denied, code 5, on Windows.
    auto folder = DiscFile::open(tmp.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), std::system_category().message(5));
    // Windows system messages come with a line break at the end, which must not reach the error
    // text.
    EXPECT_FALSE(folder.error().message().ends_with("\n"));
#else
    EXPECT_EQ(missing.error().message(), "No such file or directory");
#endif
}

// Ranged reads of one file of a volume.
class IsoFileReads : public testing::Test {
protected:
    // Builds a new image for each test, so a test may use the files in tmp_ freely. It needs
    // xorriso on the path.
    void SetUp() override {
        std::filesystem::create_directories(tmp_ / "root");
        testkit::write_file(tmp_ / "root" / "F500.BIN", disc_image_noise(500, 3));
        testkit::write_file(tmp_ / "root" / "F6000.BIN", disc_image_noise(6000, 4));
        // Starts as a failure value, so the check below passes only once a status of 0 has been
        // stored.
        int status = -1;
        testkit::run_command("xorriso -as mkisofs -quiet -o '" + (tmp_ / "x.iso").string() + "' '" +
                                 (tmp_ / "root").string() + "' 2>&1",
                             &status);
        ASSERT_EQ(status, 0);
        auto f = DiscFile::open(tmp_ / "x.iso");
        ASSERT_TRUE(f);
        auto volume = IsoVolume::open(*is_dreamcast_disc(*f, 0));
        ASSERT_TRUE(volume);
        volume_.emplace(std::move(*volume));
    }
    // Both the lookup and volume_ are dereferenced unchecked, so this is for names that SetUp
    // wrote, and only after SetUp has succeeded.
    IsoFile file(const char* name) const { return volume_->file(**volume_->find(name)); }

    testkit::TempDir tmp_;
    std::optional<IsoVolume> volume_;
};

TEST_F(IsoFileReads, RangesUpToTheSizeReadAndPastItFailUntouched) {
    const IsoFile f = file("F500.BIN");
    ASSERT_EQ(f.record.size, 500u);
    const Bytes content = disc_image_noise(500, 3);
    Bytes out(48, 0x5a);
    // 452 + 48 = 500, so this range ends exactly at the file's last byte and is the last 48-byte
    // one that is allowed.
    ASSERT_TRUE(read_iso_file(f, 452, out));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 452));

    struct Case {
        std::uint64_t offset;
        std::size_t n;
        std::string message;
    };
    // 453 + 48 passes the end by one byte. An empty range at 501 fails as well, unlike
    // read_exact_at, since the offset itself must not exceed the size. The largest offset plus 48
    // would wrap to 47, so the sum cannot be trusted for the check.
    const Case cases[] = {
        {453, 48, "ISO 9660 file: need 48 bytes at offset 0x1c5, input is 500 bytes"},
        {500, 1, "ISO 9660 file: need 1 bytes at offset 0x1f4, input is 500 bytes"},
        {501, 0, "ISO 9660 file: need 0 bytes at offset 0x1f5, input is 500 bytes"},
        {0, 501, "ISO 9660 file: need 501 bytes at offset 0x0, input is 500 bytes"},
        {std::numeric_limits<std::uint64_t>::max(), 48,
         "ISO 9660 file: need 48 bytes at offset 0xffffffffffffffff, input is 500 bytes"},
    };
    for (const auto& c : cases) {
        Bytes dest(c.n, 0x5a);
        EXPECT_EQ(to_string(read_iso_file(f, c.offset, dest).error()), c.message);
        // A refused read must leave the destination as it was, with no partial data copied before
        // the error.
        EXPECT_TRUE(dest == Bytes(c.n, 0x5a));
    }
    // Empty reads are allowed up to and including offset 500, the end of the file.
    for (std::uint64_t at : {0u, 250u, 500u}) EXPECT_TRUE(read_iso_file(f, at, std::span(out).first(0)));
}

TEST_F(IsoFileReads, OffsetsPastASectorReadOneContiguousRange) {
    const IsoFile f = file("F6000.BIN");
    const Bytes content = disc_image_noise(6000, 4);
    Bytes out(3000);
    // 2500 lies 452 bytes into the file's second sector. The read takes the remaining 1596 bytes
    // of that sector and 1404 from the third.
    ASSERT_TRUE(read_iso_file(f, 2500, out));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 2500));
}

TEST_F(IsoFileReads, TheRangeIsCheckedBeforeTheImage) {
    // The same record on an image that ends before the file's data.
    IsoFile f = file("F500.BIN");
    const Bytes head = testkit::read_file(tmp_ / "x.iso");
    // Cuts the image right where the file's data would begin, so no byte of it can be read.
    testkit::write_file(tmp_ / "short.iso", std::span(head).first(f.record.extent * 2048));
    auto cut = DiscFile::open(tmp_ / "short.iso");
    ASSERT_TRUE(cut);
    f.track.file = *cut;
    Bytes out(48, 0x5a);
    // Both conditions are broken here: 453 + 48 exceeds 500 and the data is absent. The range
    // error shows that the record's size is checked first.
    EXPECT_EQ(to_string(read_iso_file(f, 453, out).error()),
              "ISO 9660 file: need 48 bytes at offset 0x1c5, input is 500 bytes");
    // This range is valid, so the read gets as far as the image and fails there.
    EXPECT_EQ(to_string(read_iso_file(f, 0, out).error()),
              fmt::format("disc image: read at {:#x}: unexpected end of file", f.record.extent * 2048));

    // An extent before the track is refused even for an empty read.
    f.track.base_lba = 45000;
    EXPECT_EQ(to_string(read_iso_file(f, 500, std::span(out).first(0)).error()),
              fmt::format("disc image: sector {} is before the track (base 45000)", f.record.extent));
}

}  // namespace
}  // namespace vantrel::disc
