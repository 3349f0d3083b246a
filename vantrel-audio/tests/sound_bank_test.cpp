/*
 * Checks how two sound archives become a SoundBank. SoundBank::load finds effect.rom and then
 * bgm.rom in a folder, whatever the case of their ASCII letters, while SoundBank::parse takes the
 * bytes directly; both yield effect and track slots that refer back into the archive bytes the
 * bank keeps. The tests build small archives in memory or in a temporary folder, then look at the
 * slots, the sample values and the ids the bank accepts. The errors for a file not found, a failed
 * listing or read, and malformed bytes are told apart by type and by message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "vantrel/audio/sound_bank.hpp"
#include "vantrel/base/files.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::audio {
namespace {

using testkit::Bytes;
using testkit::TempDir;

namespace fs = std::filesystem;

// Samples alternate between left and right, so {1, 2} is one frame of four bytes.
Bytes stereo_frames(std::initializer_list<std::int16_t> samples) {
    testkit::ByteWriter w;
    for (std::int16_t s : samples) w.i16(s);
    return w.take();
}

Bytes effect_rom(std::size_t n) {
    std::vector<Bytes> members;
    // 0x80 is the zero level of an 8-bit effect sample, so a member holds two samples of silence.
    for (std::size_t i = 0; i < n; ++i) members.push_back(testkit::effect_member(8000, Bytes(2, 0x80)));
    return Rom2::write(members);
}

Bytes bgm_rom(std::size_t n) {
    std::vector<Bytes> members(n, stereo_frames({1, 2}));
    return Rom2::write(members);
}

TEST(SoundBank, LoadsFilesNamedInAnyAsciiCase) {
    TempDir dir;
    testkit::write_file(dir / "EFFECT.ROM", testkit::synth_effect_rom());
    testkit::write_file(dir / "Bgm.Rom", testkit::synth_bgm_rom());
    // The whole name has to match: a file whose name merely begins with effect.rom must not be
    // taken for the archive.
    testkit::write_file(dir / "effect.rom.bak", Bytes{1, 2, 3});
    const auto bank = SoundBank::load(dir.path());
    ASSERT_TRUE(bank) << bank.error().message();
    EXPECT_EQ((*bank)->effects.size(), 406u);
    EXPECT_EQ((*bank)->tracks.size(), 18u);
    EXPECT_EQ((*bank)->effect_data, testkit::synth_effect_rom());
    EXPECT_EQ((*bank)->music_data, testkit::synth_bgm_rom());
}

TEST(SoundBank, NamesTheFirstFileItDoesNotFind) {
    struct Case {
        bool effect;
        bool music;
        const char* missing;
    };
    // With both files absent the message names effect.rom, so that one is looked up first.
    const Case cases[] = {{true, false, "bgm.rom"}, {false, false, "effect.rom"}, {false, true, "effect.rom"}};
    for (const Case& c : cases) {
        TempDir dir;
        if (c.effect) testkit::write_file(dir / "effect.rom", testkit::synth_effect_rom());
        if (c.music) testkit::write_file(dir / "bgm.rom", testkit::synth_bgm_rom());
        const auto bank = SoundBank::load(dir.path());
        ASSERT_FALSE(bank);
        ASSERT_TRUE(bank.error().is<SoundError::MissingTable>());
        EXPECT_EQ(bank.error().message(), fmt::format("{} not found in {}", c.missing, path_text(dir.path())));
    }
}

// Only a file system that tells the two names apart can hold both.
TEST(SoundBank, OfTwoNamesDifferingInCaseTheFirstListedWins) {
    TempDir dir;
    testkit::write_file(dir / "bgm.rom", Bytes{1});
    testkit::write_file(dir / "BGM.rom", Bytes{2});
    // Listing order is up to the file system, so the expected winner is read from the directory
    // instead of being fixed. Where file names ignore case, the second write replaces the first
    // file's content and the test still holds.
    std::optional<Bytes> first;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        first = testkit::read_file(e.path());
        break;
    }
    ASSERT_TRUE(first);
    const auto bytes = read_named_file(dir.path(), "bgm.rom");
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(*bytes, *first);
}

TEST(SoundBank, OnlyAsciiLettersFold) {
    TempDir dir;
    testkit::write_file(dir / "\xC3\x84.rom", Bytes{7});  // "Ä.rom"
    const auto found = read_named_file(dir.path(), "\xC3\x84.ROM");
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, Bytes{7});
    // C3 84 and C3 A4 are the two cases of one letter, but folding leaves bytes outside ASCII
    // alone, so these stay different names.
    const auto folded = read_named_file(dir.path(), "\xC3\xA4.rom");  // "ä.rom"
    ASSERT_FALSE(folded);
    EXPECT_TRUE(folded.error().is<SoundError::MissingTable>());
}

TEST(SoundBank, NamesThatAreNotUtf8AreNotLookedAt) {
    TempDir dir;
    // The byte FF does not occur in UTF-8. The file is asked for by the same bytes it was stored
    // under and still counts as missing, and the message repeats those bytes unchanged.
    const fs::path odd = dir.path() / fs::path(std::string("bgm\xFF.rom"));
    testkit::write_file(odd, Bytes{1});
    const auto found = read_named_file(dir.path(), "bgm\xFF.rom");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(),
              fmt::format("bgm\xFF.rom not found in {}", path_text(dir.path())));
}

TEST(SoundBank, ListingAndReadingFailuresAreIo) {
    TempDir dir;
    const fs::path none = dir / "no such folder";
    // The probe fetches the error the platform gives for a missing folder, so the expected text is
    // not tied to one system's wording.
    std::error_code ec;
    fs::directory_iterator probe(none, ec);
    ASSERT_TRUE(ec);
    const auto listing = SoundBank::load(none);
    ASSERT_FALSE(listing);
    ASSERT_TRUE(listing.error().is<SoundError::Io>());
    EXPECT_EQ(listing.error().message(),
              fmt::format("{}: {}", path_text(none), system_error(ec).message()));
    EXPECT_EQ(listing.error().source(), system_error(ec).message());

    // A folder where the file should be: found by name, then its read fails.
    fs::create_directory(dir / "Effect.rom");
    // bgm.rom is absent as well, so Io instead of MissingTable shows that effect.rom is read
    // before the lack of bgm.rom is reported. The error's path has the spelling found on disk, not
    // the lower-case name searched for.
    const auto reading = SoundBank::load(dir.path());
    ASSERT_FALSE(reading);
    ASSERT_TRUE(reading.error().is<SoundError::Io>()) << reading.error().message();
    EXPECT_EQ(reading.error().as<SoundError::Io>().path, path_text(dir / "Effect.rom"));
    EXPECT_FALSE(reading.error().source().empty());
}

TEST(SoundBank, ContainsOnlyIdsWhoseEntryExists) {
    // Effects are numbered from 1, so 405 is the last of them here and 406 has no entry. Track ids
    // start at 407 and end at 424, even though this archive holds a nineteenth track.
    const auto bank = SoundBank::parse(effect_rom(405), bgm_rom(19));
    ASSERT_TRUE(bank) << bank.error().message();
    EXPECT_EQ(bank->tracks.size(), 19u);
    struct Case {
        std::uint16_t id;
        bool in;
    };
    const Case cases[] = {{0, false},   {1, true},    {405, true},  {406, false}, {407, true},
                          {424, true},  {425, false}, {426, false}, {0xFFFF, false}};
    for (const Case& c : cases) EXPECT_EQ(bank->contains(c.id), c.in) << c.id;
    // Track 18 exists, though no id reaches it.
    EXPECT_EQ(bank->tracks[18].sound_id, 425);
}

TEST(SoundBank, SlotsHoldOffsetsLengthsAndLoopPoints) {
    const Bytes samples = {0, 127, 128, 255, 1, 2, 3, 4};
    // The members cover a loop inside the samples, no samples, no loop, and a loop over the full
    // length.
    const std::vector<Bytes> effects = {
        testkit::effect_member(11025, samples, 2, 7),
        testkit::effect_member(22050, {}),
        testkit::effect_member(8000, samples),
        testkit::effect_member(44100, samples, 0, 8),
    };
    std::vector<Bytes> tracks;
    // A track has two frames: the 16-bit extremes, then its own index and -1, so mixed-up tracks,
    // frames or channels show.
    for (int i = 0; i < 9; ++i) tracks.push_back(stereo_frames({-32768, 32767, static_cast<std::int16_t>(i), -1}));
    const auto bank = SoundBank::parse(Rom2::write(effects), Rom2::write(tracks));
    ASSERT_TRUE(bank) << bank.error().message();
    // Parsing the bank's own bytes again gives the offsets, which ties the slots to effect_data
    // itself.
    const auto rom = Rom2::parse(bank->effect_data);
    ASSERT_TRUE(rom);
    // Samples start 16 bytes after the entry's offset, behind the member's header. A member
    // without loop points gets 0 for both.
    const EffectSlot want[] = {
        {rom->entries[0].offset + 16, 8, 11025, 2, 7},
        {rom->entries[1].offset + 16, 0, 22050, 0, 0},
        {rom->entries[2].offset + 16, 8, 8000, 0, 0},
        {rom->entries[3].offset + 16, 8, 44100, 0, 8},
    };
    ASSERT_EQ(bank->effects.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(bank->effects[i], want[i]) << i;
    EXPECT_TRUE(std::ranges::equal(bank->effect_samples(bank->effects[0]), samples));
    EXPECT_TRUE(bank->effect_samples(bank->effects[1]).empty());

    const auto music = Rom2::parse(bank->music_data);
    ASSERT_TRUE(music);
    for (std::size_t i = 0; i < 9; ++i) {
        // Tracks have no header, so their offset is the entry's own. Ids run on from 407, and the
        // last field is set for track 7 alone.
        EXPECT_EQ(bank->tracks[i], (BgmTrack{music->entries[i].offset, 2,
                                             static_cast<std::uint16_t>(407 + i), i == 7}));
    }
    EXPECT_EQ(bank->track_frame(bank->tracks[3], 0), (std::pair<float, float>{-1.0f, 32767.0f / 32768.0f}));
    EXPECT_EQ(bank->track_frame(bank->tracks[3], 1), (std::pair<float, float>{3.0f / 32768.0f, -1.0f / 32768.0f}));
}

TEST(SoundBank, SampleValues) {
    struct Case {
        std::uint8_t b;
        float v;
    };
    // The value is (b - 128) / 128: 127 gives -1/128 = -0.0078125 and 255 gives 127/128, just
    // short of 1.
    for (const Case& c : {Case{0, -1.0f}, {1, -0.9921875f}, {127, -0.0078125f}, {128, 0.0f}, {255, 0.9921875f}})
        EXPECT_EQ(effect_sample_value(c.b), c.v) << int{c.b};
    // Tracks scale by 1/32768. Both divisors are powers of two, so the results are exact floats
    // and can be compared for equality.
    EXPECT_EQ(track_sample_value(-32768), -1.0f);
    EXPECT_EQ(track_sample_value(32767), 0.999969482421875f);
    EXPECT_EQ(track_sample_value(-1), -1.0f / 32768.0f);
}

TEST(SoundBank, AnyMalformedArchiveIsTheReadersFormatErrorNamingTheArchive) {
    const Bytes good_effects = effect_rom(3);
    const Bytes good_music = bgm_rom(2);
    Bytes bad_magic = good_effects;
    bad_magic[0] = 'X';
    Bytes short_entry = good_effects;
    short_entry[Rom2::parse(short_entry)->entries[1].offset + 4] = 9;  // length 9, 2 samples held
    // A frame takes four bytes, so the second track's six bytes end in the middle of one.
    const Bytes odd_frames = Rom2::write(std::vector<Bytes>{Bytes(4, 0), Bytes(6, 0)});
    struct Case {
        Bytes effects;
        Bytes music;
        FormatError error;
        std::string file;  // the archive the message names
    };
    // The expected errors come from the archive readers themselves, so the test shows that the
    // bank passes them on unchanged, not what they say. One archive per case is malformed, which
    // leaves no doubt about the file to be named.
    const Case cases[] = {
        {bad_magic, good_music, read_effect_rom(bad_magic).error(), "effect.rom"},
        {short_entry, good_music, read_effect_rom(short_entry).error(), "effect.rom"},
        {good_effects, odd_frames, read_bgm_rom(odd_frames).error(), "bgm.rom"},
        {good_effects, Bytes{'R', 'O'}, read_bgm_rom(Bytes{'R', 'O'}).error(), "bgm.rom"},
        {Bytes{}, good_music, read_effect_rom(Bytes{}).error(), "effect.rom"},
    };
    for (const Case& c : cases) {
        const auto bank = SoundBank::parse(c.effects, c.music);
        ASSERT_FALSE(bank);
        ASSERT_TRUE(bank.error().is<SoundError::Format>());
        EXPECT_EQ(bank.error().as<SoundError::Format>().error, c.error);
        // The ROM2 reader's words do not say which archive it read; the bank's message does.
        EXPECT_EQ(bank.error().message(), c.file + ": " + c.error.message());
    }
}

}  // namespace
}  // namespace vantrel::audio
