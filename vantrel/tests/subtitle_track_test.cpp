// The subtitle track built from a synthetic game, and the cache of tracks.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/formats/hud_tables.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/english/locale/catalogue_cache.hpp"
#include "vantrel/storage/home/game_dirs.hpp"
#include "vantrel/english/subtitles/subtitle_track.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "subtitle_fixture.hpp"

namespace vantrel::subtitles {
namespace {

namespace fs = std::filesystem;

// Checks what each of the three sources adds to a track: effect.rom gives the clip lengths, the
// executable's sound and HUD tables link stations to clips and sprites, and the catalogue gives
// the English. Floats are compared exactly, since both sides are the same quotient of samples and
// rate.
TEST(SubtitleTrack, BuiltFromTheCatalogueTheTablesAndEffectRom) {
    const testkit::TempDir dir;
    const fs::path data = fixture::write_data_folder(dir);
    const fixture::Image img = fixture::image_of(fixture::exe().bytes());
    // One key names a single sound and the other a whole sequence. Both must reach the track's
    // entries as written, because the matching looks them up later by that exact spelling.
    const auto cat = fixture::catalogue("0x97 = \"Ninety-seven\"\nseq_0x11 = \"Whole\"\n");

    auto track = make_subtitle_track(*cat, img.image, data);
    ASSERT_TRUE(track) << error_text(track.error());

    // One clip per member, the rate-0 member as its sample count in seconds.
    ASSERT_EQ(track->clip_seconds.size(), 407u);
    // The two ends of the synthetic members: one sample at rate 11025 for index 0, 406 samples at
    // rate 11430 for index 405. Index 406 is the member the fixture appends; dividing by its rate
    // of 0 would not give a finite length.
    EXPECT_EQ(track->clip_seconds[0], 1.0f / 11025.0f);
    EXPECT_EQ(track->clip_seconds[405], 406.0f / 11430.0f);
    EXPECT_EQ(track->clip_seconds[406], static_cast<float>(fixture::extra_member_samples));

    using Names = std::map<std::uint64_t, std::string>;
    // Station 7 has sprite 0x302, but the catalogue's [tbl] section has no text for it, so the
    // station is absent here instead of being present with an empty name.
    EXPECT_EQ(track->station_names, (Names{{3, "Alpha"}, {5, "Beta"}, {9, "Gamma"}}));
    // 0x150 is spoken for station 3 and again for station 9: the later wins. Station 8 shares
    // 0x151 with station 5 but has no English, so it neither enters nor replaces.
    using Voices = std::map<std::uint16_t, std::uint64_t>;
    EXPECT_EQ(track->station_voices, (Voices{{0x150, 9}, {0x151, 5}}));
    using Entries = std::map<std::string, std::string>;
    EXPECT_EQ(track->entries, (Entries{{"0x97", "Ninety-seven"}, {"seq_0x11", "Whole"}}));
}

// Station n is spoken by call pair 90 + n, so station 3 belongs to pair 93. The pairs before 90
// hold other calls and must not be read as station numbers.
TEST(SubtitleTrack, CallPairsBeforeTheStationCallsNameNoStation) {
    const testkit::TempDir dir;
    const fs::path data = fixture::write_data_folder(dir);
    testkit::SynthSoundTables tables = fixture::sound_tables();
    // Pair 3 holds a clip of its own; were the walk to start at 0 it would speak station 3.
    tables.call_pairs[3].id = 0x60;
    const fixture::Image img = fixture::image_of(fixture::exe(tables).bytes());
    auto track = make_subtitle_track(*fixture::catalogue(""), img.image, data);
    ASSERT_TRUE(track) << error_text(track.error());
    EXPECT_FALSE(track->station_voices.contains(0x60));
    // An empty [subtitle] section is valid: the track is still built, just without entries.
    EXPECT_TRUE(track->entries.empty());
}

// Each block gets the expected error from the loader itself and then asks make_subtitle_track for
// the same failure. Only one input is bad at a time, so the error's alternative in the variant
// shows which step failed, and the comparison shows that nothing was reworded on the way.
TEST(SubtitleTrack, ErrorsOfTheTablesTheLookupAndEffectRomPassUnchanged) {
    const fixture::Image good = fixture::image_of(fixture::exe().bytes());
    testkit::SynthExe broken_sound = fixture::exe();
    // The offset of 4 bytes reaches the second pointer of the table, so the first one still stands
    // and the loader fails on a later entry.
    broken_sound.poke_u32(audio::sound_va::sequence_pointers + 4, 0x7FFF0000);
    const fixture::Image no_sound = fixture::image_of(broken_sound.bytes());
    testkit::SynthExe broken_hud = fixture::exe();
    broken_hud.poke_u32(hud_va::stage_station_pointers, 0x7FFF0000);
    const fixture::Image no_hud = fixture::image_of(broken_hud.bytes());
    const auto cat = fixture::catalogue("");

    const testkit::TempDir dir;
    const fs::path data = fixture::write_data_folder(dir);
    const testkit::TempDir empty_dir;
    // The folder exists but holds no effect.rom, so it is the lookup of the file that fails and
    // not the opening of the folder.
    const fs::path empty = empty_dir.path() / "DATA";
    fs::create_directories(empty);
    const testkit::TempDir bad_dir;
    const fs::path bad = bad_dir.path() / "DATA";
    fs::create_directories(bad);
    // The signature is right but only three bytes follow it, so the file is found and read and the
    // error comes from parsing.
    const testkit::Bytes garbage = {'R', 'O', 'M', '2', 1, 2, 3};
    testkit::write_file(bad / "effect.rom", garbage);

    {
        auto expected = audio::SoundTables::load(no_sound.image);
        ASSERT_FALSE(expected);
        auto got = make_subtitle_track(*cat, no_sound.image, data);
        ASSERT_FALSE(got);
        ASSERT_TRUE(std::holds_alternative<audio::SoundError>(got.error()));
        EXPECT_EQ(std::get<audio::SoundError>(got.error()), expected.error());
    }
    {
        auto expected = HudTables::load(no_hud.image);
        ASSERT_FALSE(expected);
        auto got = make_subtitle_track(*cat, no_hud.image, data);
        ASSERT_FALSE(got);
        ASSERT_TRUE(std::holds_alternative<FormatError>(got.error()));
        EXPECT_EQ(std::get<FormatError>(got.error()), expected.error());
    }
    {
        // Only the data folder is set, which gives the direct lookup the same place to search as
        // make_subtitle_track has.
        play::GameDirs dirs;
        dirs.data = empty;
        auto expected = play::find_data_file(dirs, "effect.rom");
        ASSERT_FALSE(expected);
        auto got = make_subtitle_track(*cat, good.image, empty);
        ASSERT_FALSE(got);
        ASSERT_TRUE(std::holds_alternative<Error>(got.error()));
        EXPECT_EQ(std::get<Error>(got.error()).messages(), expected.error().messages());
    }
    {
        auto expected = read_effect_rom(garbage);
        ASSERT_FALSE(expected);
        auto got = make_subtitle_track(*cat, good.image, bad);
        ASSERT_FALSE(got);
        ASSERT_TRUE(std::holds_alternative<FormatError>(got.error()));
        EXPECT_EQ(std::get<FormatError>(got.error()), expected.error());
    }
}

// Folders are compared as text, without asking the disk: "./DATA" differs from "DATA", and a
// relative path differs from an absolute one. The trailing slash needs care, because
// std::filesystem::path sees an extra empty component in "DATA/" and its own == would call the two
// different.
TEST(SubtitleFolders, CompareComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"DATA", "DATA/", true},         {"/g/DATA", "/g/DATA/", true}, {"/g//DATA", "/g/DATA", true},
        {"/g/DATA", "/g/data", false},   {"DATA", "/g/DATA", false},    {"/g/DATA", "/g/DATA/x", false},
        {"./DATA", "DATA", false},       {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " / " << c.b;
        // The swapped order matters for "/g/DATA" and "/g/DATA/x": a comparison that stops at the
        // end of its first argument would accept the prefix one way round.
        EXPECT_EQ(same_folder(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

// A cache whose builder counts its calls and marks each track with the count.
struct CountingCache {
    // Declared before the cache, so it is initialised first and outlives the builder that uses it.
    // The builder holds `this`, so the object has to stay in place; the atomic member already
    // rules out copying and moving.
    std::atomic<int> builds{0};
    SubtitleTrackCache cache{[this](const locale::Catalogue&, const PeImage&, const fs::path&)
                                 -> std::expected<SubtitleTrack, SubtitleError> {
        SubtitleTrack t;
        // The first build gives {1.0}, the second {2.0}, so a track's contents tell which build
        // made it.
        t.clip_seconds.push_back(static_cast<float>(++builds));
        return t;
    }};
};

struct CacheFixture {
    fixture::Image img = fixture::image_of(fixture::exe().bytes());
    std::shared_ptr<const locale::Catalogue> cat = fixture::catalogue("");
};

// The key is the catalogue's address together with the folder. The folders need not exist, as the
// counting builder never touches the disk.
TEST(SubtitleTrackCache, SameCatalogueInstanceAndFolderShareOneTrack) {
    CacheFixture f;
    CountingCache c;
    auto first = c.cache.get(f.cat, f.img.image, "/g/DATA");
    auto again = c.cache.get(f.cat, f.img.image, "/g/DATA/");
    ASSERT_TRUE(first && again);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ(c.builds, 1);
    // Equal contents in another instance are another catalogue.
    const auto copy = std::make_shared<const locale::Catalogue>(*f.cat);
    auto other = c.cache.get(copy, f.img.image, "/g/DATA");
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), first->get());
    auto elsewhere = c.cache.get(f.cat, f.img.image, "/h/DATA");
    ASSERT_TRUE(elsewhere);
    EXPECT_NE(elsewhere->get(), first->get());
    // One build for the first pair, one for the copied catalogue and one for /h/DATA; the spelling
    // with the trailing slash added none.
    EXPECT_EQ(c.builds, 3);
}

TEST(SubtitleTrackCache, AnEditedCatalogueFileGivesANewTrack) {
    const testkit::TempDir locale_dir;
    const auto write = [&](const std::string& subtitles) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the catalogue cache looks at the file again.
        std::ofstream(locale_dir / "xx.toml", std::ios::binary) << fixture::catalogue_text(subtitles, "xx");
    };
    locale::CatalogueCache catalogues;
    CacheFixture f;
    CountingCache c;
    write("0x97 = \"a\"\n");
    auto before = catalogues.get("xx", locale_dir.path());
    ASSERT_TRUE(before) << before.error().short_form();
    auto first = c.cache.get(*before, f.img.image, "/g/DATA");
    // The new text also changes the file's size, so the edit can be seen even if both writes get
    // the same timestamp.
    write("0x97 = \"longer\"\n");
    auto after = catalogues.get("xx", locale_dir.path());
    ASSERT_TRUE(after) << after.error().short_form();
    // `before` still owns the first catalogue, so the second cannot have been given the same
    // address and the comparison means something.
    ASSERT_NE(before->get(), after->get());
    auto second = c.cache.get(*after, f.img.image, "/g/DATA");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->get(), second->get());
    EXPECT_EQ(c.builds, 2);
}

TEST(SubtitleTrackCache, AFifthPairEvictsTheOldest) {
    CacheFixture f;
    CountingCache c;
    const char* folders[] = {"/a", "/b", "/c", "/d", "/e"};
    for (const char* folder : folders) ASSERT_TRUE(c.cache.get(f.cat, f.img.image, folder));
    EXPECT_EQ(c.cache.size(), 4u);
    EXPECT_EQ(c.builds, 5);
    // The four survivors are asked for before "/a", since fetching "/a" again inserts it and
    // pushes out another entry.
    for (const char* folder : {"/b", "/c", "/d", "/e"}) ASSERT_TRUE(c.cache.get(f.cat, f.img.image, folder));
    EXPECT_EQ(c.builds, 5);
    auto a = c.cache.get(f.cat, f.img.image, "/a");
    ASSERT_TRUE(a);
    EXPECT_EQ(c.builds, 6);
    // The mark 6 shows that "/a" was built anew and not found again with its first mark, 1.
    EXPECT_EQ((*a)->clip_seconds, std::vector<float>{6.0f});
}

TEST(SubtitleTrackCache, AnEntryKeepsItsCatalogueAlive) {
    CacheFixture f;
    CountingCache c;
    // A copy with no other owner: f.cat would keep the original alive by itself and the test would
    // prove nothing.
    auto cat = std::make_shared<const locale::Catalogue>(*f.cat);
    const std::weak_ptr<const locale::Catalogue> watch = cat;
    ASSERT_TRUE(c.cache.get(cat, f.img.image, "/g/DATA"));
    cat.reset();
    // Alive, so no new catalogue can be given its address while the entry stands.
    EXPECT_FALSE(watch.expired());
}

// A failure must leave no entry behind, or a folder that is put right later would go on failing.
// The builder fails on its first call only, so the second get succeeds just if it really builds
// again.
TEST(SubtitleTrackCache, AFailedBuildIsNotKept) {
    CacheFixture f;
    int calls = 0;
    SubtitleTrackCache cache([&](const locale::Catalogue&, const PeImage&, const fs::path&)
                                 -> std::expected<SubtitleTrack, SubtitleError> {
        if (++calls == 1) return std::unexpected(SubtitleError(Error("no track")));
        return SubtitleTrack{};
    });
    auto failed = cache.get(f.cat, f.img.image, "/g/DATA");
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "no track");
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_TRUE(cache.get(f.cat, f.img.image, "/g/DATA"));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vantrel::subtitles
