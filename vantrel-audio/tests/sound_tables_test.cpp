/*
 * Checks that the sound-table loader returns what was written into a synthetic executable, and
 * that it stops or fails where it must. A SynthSoundTables, altered or not, is written into a
 * SynthExe, built to bytes, parsed as a PE image and passed to SoundTables::load. Successful loads
 * are compared with expected_from, which derives the result from the same source without going
 * through the image. Failed loads are compared with an exact message, or with the image's own
 * error for the same read. The last test compares whole images to show that the sound tables keep
 * to their own bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "vantrel/audio/sound_tables.hpp"
#include "vantrel/testkit/synth_exe_drive.hpp"
#include "vantrel/testkit/synth_sound_tables.hpp"

namespace vantrel::audio {
namespace {

using testkit::BuiltExe;
using testkit::SynthExe;
using testkit::SynthSoundTables;

// Restates the loader's stopping rules, so a case that only shortens a list needs no hand-written
// result. It has no way to report an error, so it only serves cases that are meant to load.
SoundTables expected_from(const SynthSoundTables& s) {
    SoundTables t;
    // Only the low byte of a volume word is kept: 0x0180 would give 0x80.
    for (std::size_t i = 0; i < kVolumeCount; ++i)
        t.volumes[i] = static_cast<std::uint8_t>(s.volume_words[i] & 0xFF);
    for (std::size_t q = 0; q < kTableSequences; ++q)
        for (const auto& step : s.sequences[q]) {
            // Both checks come before the push, so a thirteenth step is dropped and the terminator
            // is never stored. The break leaves only the inner loop, and the next sequence is
            // still filled.
            if (step.id == kStepEnd || t.sequences[q].size() == kSequenceSteps) break;
            t.sequences[q].push_back({step.id, step.delay});
        }
    for (const auto& p : s.call_pairs) {
        // The first pair that breaks a rule ends the list and is itself left out, along with all
        // that follow. Id 424 with delay 0x7FFF still passes; id 425 or delay 0x8000 does not.
        if (p.id == 0 || p.id > 424 || (p.delay & 0x8000) != 0 || t.call_pairs.size() == kMaxCallPairs) break;
        t.call_pairs.push_back({p.id, p.delay});
    }
    // Rows are filled by position, so the order here has to follow the field order of the loaded
    // row type.
    for (std::size_t r = 0; r < kRailJointRows; ++r) {
        const auto& w = s.rail_joint_rows[r];
        t.rail_joint_rows[r] = {w.first, w.second, w.third, w.fourth, w.period, w.flags};
    }
    // The source keeps four parallel arrays, while the loaded form has one row per index.
    for (std::size_t g = 0; g < kStageSoundRows; ++g)
        t.stage_sound_rows[g] = {s.motor_ids[g], s.joint_ids[g], s.horn_ids[g], s.motor_pitches[g]};
    return t;
}

// An image that does not parse throws instead of returning, so a broken fixture cannot pass for a
// sound-table error that a test expects.
std::expected<SoundTables, SoundError> load(const BuiltExe& built) {
    auto image = PeImage::parse(built.bytes());
    if (!image) throw std::runtime_error(image.error().message());
    return SoundTables::load(*image);
}

BuiltExe build(const SynthSoundTables& s) {
    SynthExe exe;
    testkit::write_sound_tables(exe, s);
    return exe.build();
}

TEST(SoundTables, LoadReadsEveryTableAsWritten) {
    const SynthSoundTables s = SynthSoundTables::distinct();
    const auto t = load(build(s));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, expected_from(s));
    // The sample is worth its name: nested, long and short lists, many pairs.
    EXPECT_EQ(t->sequences[0][0].id, 0x1001);
    // Twelve steps is the most a sequence can hold, so the sample itself covers a full one.
    EXPECT_EQ(t->sequences[11].size(), 12u);
    EXPECT_EQ(t->call_pairs.size(), 120u);
}

TEST(SoundTables, ListsEndAndRowsFailAtTheirLimits) {
    struct Case {
        const char* name;
        std::function<void(SynthSoundTables&)> change;
        std::optional<std::string> error;  // none: loads as expected_from says
    };
    // The call-pair cases close in on the minimum of five. Cutting the list to five pairs loads,
    // while spoiling the pair at index 4 leaves indexes 0 to 3 and gives the error with 4 entries.
    // Later bad pairs just end the list.
    const Case cases[] = {
        {"sixth call pair has id 0", [](SynthSoundTables& s) { s.call_pairs.resize(5); }, {}},
        {"sixth call pair id 0 mid-table",
         [](SynthSoundTables& s) { s.call_pairs[5].id = 0; }, {}},
        {"fifth call pair has id 425", [](SynthSoundTables& s) { s.call_pairs[4].id = 425; },
         "ravlo3k.exe sound tables: call-pair table at 0x46c368 has only 4 entries"},
        {"no call pairs", [](SynthSoundTables& s) { s.call_pairs.clear(); },
         "ravlo3k.exe sound tables: call-pair table at 0x46c368 has only 0 entries"},
        {"id 424 and delay 0x7fff are accepted",
         [](SynthSoundTables& s) { s.call_pairs[7] = {424, 0x7FFF}; }, {}},
        {"a delay with the top bit ends the list",
         [](SynthSoundTables& s) { s.call_pairs[9].delay = 0x8000; }, {}},
        {"512 pairs, nothing after them is read",
         [](SynthSoundTables& s) {
             s.call_pairs.resize(512);
             // The ids must stay within 1 to 424 or the list would end early: k = 423 gives 424,
             // and k = 424 starts again at 1. Pairs below 120 are the sample's own.
             for (std::size_t k = 120; k < 512; ++k) s.call_pairs[k] = {static_cast<std::uint16_t>(1 + k % 424), 3};
         }, {}},
        {"period 0 in row 3", [](SynthSoundTables& s) { s.rail_joint_rows[3].period = 0; },
         "ravlo3k.exe sound tables: rail-joint row 3 has period 0"},
        {"negative period in the last row",
         [](SynthSoundTables& s) { s.rail_joint_rows[20].period = -7; },
         "ravlo3k.exe sound tables: rail-joint row 20 has period -7"},
        {"period 1 is enough", [](SynthSoundTables& s) { s.rail_joint_rows[0].period = 1; }, {}},
        {"a 13-step sequence keeps 12",
         [](SynthSoundTables& s) {
             s.sequences[5].assign(13, {7, 2});
             // The extra step differs from the twelve before it, so keeping it in place of another
             // would show in the comparison.
             s.sequences[5][12] = {9, 9};
         }, {}},
        {"12 steps without a terminator, the word after them not read",
         [](SynthSoundTables& s) {
             s.sequences[46].assign(12, {8, 1});
             s.open_ended[46] = true;
         }, {}},
        {"a first id 0xFFFF is an empty sequence",
         [](SynthSoundTables& s) { s.sequences[3].clear(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh sample, so changes do not pile up from one case to the
        // next.
        SynthSoundTables s = SynthSoundTables::distinct();
        c.change(s);
        const auto t = load(build(s));
        if (c.error) {
            ASSERT_FALSE(t);
            EXPECT_TRUE(t.error().is<SoundError::Table>());
            EXPECT_EQ(t.error().message(), *c.error);
            EXPECT_EQ(t.error().source(), "");
        } else {
            ASSERT_TRUE(t) << t.error().message();
            EXPECT_EQ(*t, expected_from(s));
        }
    }
}

TEST(SoundTables, AnUnbackedAddressGivesTheImagesOwnError) {
    // Each read of the loader made to fail, by pointing a sequence elsewhere or by a hole in
    // the image; the error is the PE reader's, unchanged.
    struct Case {
        const char* name;
        // Case addresses are a table's start plus stride times index plus field offset. Rail-joint
        // rows are 32 bytes apart, so 32 * 20 + 20 is the flags word at byte 20 of row 20; horn
        // ids take 2 bytes, so + 38 is entry 19.
        std::uint32_t hole_va;  // 0: none
        std::uint32_t hole_len;
        std::optional<std::uint32_t> sequence_pointer;  // poked at sequence 30
        std::uint32_t failing_va;                       // the read that must fail
        // This is the length of the loader's read, not of the hole: two missing bytes are enough
        // to fail the single 850-byte read of the volumes.
        std::size_t failing_len;
    };
    // Addresses below 0x100 (where no section lies) are offsets into sequence 30's steps in
    // the pool.
    const Case cases[] = {
        {"volumes", sound_va::volumes, 2, {}, sound_va::volumes, 850},
        {"a sequence pointer", sound_va::sequence_pointers + 4 * 30, 4, {},
         sound_va::sequence_pointers + 4 * 30, 4},
        {"a sequence outside every section", 0, 0, 0x12345678u, 0x12345678u, 2},
        {"a sequence in a hole", 0x401000, 0x100, 0x401010u, 0x401010u, 2},
        {"a sequence's second delay", 6, 2, {}, 6, 2},
        {"a sequence at the top of the address space", 0, 0, 0xFFFFFFFEu, 0xFFFFFFFEu, 2},
        {"a horn id", sound_va::stage_horn_ids + 38, 2, {}, sound_va::stage_horn_ids + 38, 2},
        {"a motor pitch", sound_va::stage_motor_pitches, 2, {}, sound_va::stage_motor_pitches, 2},
        {"a rail-joint period", sound_va::rail_joint_rows + 32 * 4, 4, {},
         sound_va::rail_joint_rows + 32 * 4, 4},
        {"a rail-joint flags word", sound_va::rail_joint_rows + 32 * 20 + 20, 4, {},
         sound_va::rail_joint_rows + 32 * 20 + 20, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthExe exe;
        testkit::write_sound_tables(exe);
        // The poke has to follow write_sound_tables, which stores the regular pointer in the same
        // cell.
        if (c.sequence_pointer) exe.poke_u32(sound_va::sequence_pointers + 4 * 30, *c.sequence_pointer);
        BuiltExe built = exe.build();
        // A step is two 16-bit words, id then delay, so offset 6 is the delay of the second step:
        // its id sits at 4, after the four bytes of the first. The sequence's address is known
        // only once the image is built.
        const auto at = [&](std::uint32_t va) {
            return va < 0x100 ? built.pointed.at(30) + va : va;
        };
        if (c.hole_len) testkit::punch_hole(built, at(c.hole_va), c.hole_len);
        auto image = PeImage::parse(built.bytes());
        ASSERT_TRUE(image);
        // The same read is made directly on the image first. That proves the hole or pointer
        // really breaks it, and supplies the error the loader has to pass on.
        const auto own = image->bytes_at_va(at(c.failing_va), c.failing_len);
        ASSERT_FALSE(own);
        const auto t = SoundTables::load(*image);
        ASSERT_FALSE(t);
        ASSERT_TRUE(t.error().is<SoundError::Format>()) << t.error().message();
        EXPECT_EQ(t.error().as<SoundError::Format>().error, own.error());
        EXPECT_EQ(t.error().message(), own.error().message());
    }
}

TEST(SoundTables, ACallPairThatCannotBeReadEndsTheList) {
    SynthExe exe;
    testkit::write_sound_tables(exe);
    BuiltExe built = exe.build();
    // Delays are 4 bytes apart, so this hole hits the one at index 6 and leaves pairs 0 to 5.
    // Unlike an unreadable byte in the other tables, it ends the list without an error, as six
    // pairs still meet the minimum.
    testkit::punch_hole(built, sound_va::call_pair_delays + 4 * 6, 2);
    const auto t = load(built);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(t->call_pairs.size(), 6u);
}

// The tables share the image with everything else the synthetic executable holds, packed
// edge to edge as in the game: none may take a byte of another.
TEST(SoundTables, SyntheticTablesOverlapNothingElseTheImageHolds) {
    const SynthSoundTables sound = SynthSoundTables::distinct();
    const auto others = [](SynthExe& exe) {
        testkit::SynthDriveTables::distinct().write_to(exe);
        testkit::SynthDemoTables::sample().write_to(exe);
    };
    SynthExe o;
    others(o);
    // The copy is taken before the sound tables are written, so o stays without them and serves as
    // the baseline below.
    SynthExe sound_last = o;
    testkit::write_sound_tables(sound_last, sound);
    SynthExe sound_first;
    testkit::write_sound_tables(sound_first, sound);
    others(sound_first);
    const BuiltExe bo = o.build();
    const BuiltExe b1 = sound_last.build();
    const BuiltExe b2 = sound_first.build();
    // Written in either order, the same image: no cell is written by both.
    EXPECT_EQ(b1.bytes(), b2.bytes());

    const auto ranges = testkit::sound_table_ranges(sound);
    auto image_o = PeImage::parse(bo.bytes());
    auto image_1 = PeImage::parse(b1.bytes());
    ASSERT_TRUE(image_o && image_1);
    // One flag per address from the start of the text section to the end of the data section. The
    // at() below throws if a sound range lies outside that span.
    std::vector<bool> in_sound(testkit::kSynthDataEnd - testkit::kSynthTextVa, false);
    for (const auto& r : ranges) {
        for (std::uint32_t i = 0; i < r.len; ++i) in_sound.at(r.va + i - testkit::kSynthTextVa) = true;
        // Nothing else wrote there...
        const auto before = image_o->bytes_at_va(r.va, r.len);
        ASSERT_TRUE(before);
        EXPECT_TRUE(std::ranges::all_of(*before, [](std::uint8_t b) { return b == 0; }))
            << fmt::format("{:#x}", r.va);
    }
    // ...and the sound tables wrote nowhere else in the fixed sections.
    const std::uint32_t sections[] = {testkit::kSynthTextVa, testkit::kSynthRdataVa,
                                      testkit::kSynthDataVa, testkit::kSynthDataEnd};
    // Four bounds give three sections, each running up to the start of the next.
    for (std::size_t k = 0; k + 1 < std::size(sections); ++k) {
        const std::uint32_t len = sections[k + 1] - sections[k];
        const auto fixed_o = image_o->bytes_at_va(sections[k], len);
        const auto fixed_1 = image_1->bytes_at_va(sections[k], len);
        ASSERT_TRUE(fixed_o && fixed_1);
        for (std::uint32_t i = 0; i < len; ++i)
            if (!in_sound[sections[k] - testkit::kSynthTextVa + i] && (*fixed_o)[i] != (*fixed_1)[i]) {
                // One report per section is enough; without the break a misplaced table would
                // print a line for each changed byte.
                ADD_FAILURE() << fmt::format("sound tables changed {:#x}", sections[k] + i);
                break;
            }
    }
    // The pool keeps what the others put there; the sequences come after it.
    const std::uint32_t pool_used = bo.scene.end_va() - testkit::kSynthPoolVa;
    const auto pool_o = *image_o->bytes_at_va(testkit::kSynthPoolVa, pool_used);
    const auto pool_1 = *image_1->bytes_at_va(testkit::kSynthPoolVa, pool_used);
    EXPECT_TRUE(std::ranges::equal(pool_o, pool_1));
    for (std::uint32_t va : b1.pointed) EXPECT_GE(va, bo.scene.end_va());

    // The neighbours the packing names really are next door: their bytes at the edge are set.
    const std::uint32_t edges[] = {0x459E36, 0x459EB0, 0x45ADAE, 0x466C08, 0x471F86, 0x472228,
                                   0x486EB0};
    for (std::uint32_t va : edges) {
        const auto b = image_o->bytes_at_va(va, 2);
        ASSERT_TRUE(b);
        EXPECT_TRUE((*b)[0] != 0 || (*b)[1] != 0) << fmt::format("nothing at {:#x}", va);
    }
    // And the sound tables load from the shared image.
    const auto t = SoundTables::load(*image_1);
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, expected_from(sound));
}

}  // namespace
}  // namespace vantrel::audio
