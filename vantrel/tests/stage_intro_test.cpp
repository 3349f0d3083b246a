/*
 * Checks how a stage's intro is read out of a program image and how it then plays out tick by
 * tick. The reading tests build a synthetic program, change its tables or bytes, parse it and
 * compare the loaded intro, or the refusal, with the values put in. Changes must come before the
 * image is made, as the program's bytes are written out at that moment. The stepping test needs no
 * image: it hands a made-up intro to a state and calls step once a tick, through the jump, the
 * approach, its end and done.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel/play/stage_intro.hpp"
#include "vantrel/testkit/bytes.hpp"
#include "vantrel/testkit/synth_exe.hpp"

namespace vantrel::play {
namespace {

// The image with the bytes it reads from.
struct IntroImage {
    testkit::Bytes bytes;
    PeImage image;
};
// The bytes are moved into the result, not copied, because the image was parsed over them and goes
// on reading from them.
IntroImage image_of(const testkit::SynthExe& exe) {
    testkit::Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    EXPECT_TRUE(image) << image.error().message();
    return {std::move(bytes), std::move(*image)};
}

// There are three outcomes: an error for bad or absent tables, an empty optional for a stage past
// the tables, and otherwise the intro.
std::expected<std::optional<StageIntro>, FormatError> load(const testkit::SynthExe& exe, std::uint64_t stage) {
    const IntroImage i = image_of(exe);
    return StageIntroTables::load(i.image, stage);
}

TEST(StageIntroTables, EveryStageOfTheSyntheticGame) {
    testkit::SynthExe exe;
    // The last word of a stage's intro is the sound tables' horn id of the stage.
    for (std::uint32_t s = 0; s < 20; ++s) exe.poke(0x459E88 + 2 * s, testkit::Bytes{static_cast<std::uint8_t>(s + 1), 9});
    const auto& t = exe.intro;
    const IntroImage held = image_of(exe);
    const PeImage& image = held.image;
    const std::uint64_t station_stages[] = {1, 5, 6, 7, 8, 11, 12, 13, 14, 15, 18};
    for (std::uint64_t stage = 0; stage < 20; ++stage) {
        const auto got = StageIntroTables::load(image, stage);
        ASSERT_TRUE(got) << stage << ": " << got.error().message();
        ASSERT_TRUE(got->has_value()) << stage;
        const StageIntro& intro = **got;
        // r is indexed by word, while the field names and messages use byte offsets, four bytes a
        // word: r[4] is word +16 and r[8] is word +32.
        const auto& r = t.records[stage];
        const bool station = std::ranges::find(station_stages, stage) != std::end(station_stages);
        EXPECT_EQ(intro.kind, station ? IntroKind::Station : IntroKind::Chase) << stage;
        EXPECT_EQ(intro.word0, r[0]) << stage;
        EXPECT_EQ(intro.shared_a, 77);
        EXPECT_EQ(intro.shared_b, -5);
        // The low byte comes first: stage 4 was given the bytes 5 and 9, which read as 0x0905.
        EXPECT_EQ(intro.extra, 0x0900 + stage + 1);
        if (station) {
            EXPECT_EQ(intro.station, static_cast<std::uint32_t>(r[1])) << stage;
            EXPECT_EQ(intro.station_view, (std::pair<std::uint32_t, std::uint32_t>(r[2], r[3])));
            EXPECT_EQ(intro.word16, r[4]);
            EXPECT_EQ(intro.word20, static_cast<std::uint32_t>(r[5]));
            EXPECT_EQ(intro.word32, static_cast<std::uint32_t>(r[8]));
            EXPECT_EQ(intro.chase_view, 0);
        } else {
            // A chase takes its station and view from two tables of its own, not from the record.
            EXPECT_EQ(intro.station, static_cast<std::uint32_t>(t.chase_rows[stage])) << stage;
            EXPECT_EQ(intro.chase_view, t.chase_models[stage] + 6) << stage;
            EXPECT_EQ(intro.word16, 0);
        }
    }
    EXPECT_EQ(stage_intro_kind(17), IntroKind::Chase);
    EXPECT_EQ(stage_intro_kind(18), IntroKind::Station);
}

TEST(StageIntroTables, StagePastTheTablesReadsNothing) {
    // An image without any of the tables: stage 20 still answers none.
    testkit::SynthPe bare;
    bare.section(".text", 0x401000, testkit::Bytes(16, 0));
    const testkit::Bytes bytes = bare.bytes();
    const auto image = PeImage::parse(bytes);
    ASSERT_TRUE(image);
    const auto none = StageIntroTables::load(*image, 20);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    // The same image fails for stage 19, which shows that stage 20 succeeded because no table was
    // needed.
    EXPECT_FALSE(StageIntroTables::load(*image, 19));
}

TEST(StageIntroTables, ValuesOutOfRange) {
    struct Case {
        const char* what;
        std::uint64_t stage;
        std::function<void(testkit::SynthIntroTables&)> change;
        std::optional<std::string> error;  // none: loads
    };
    // A signed 16-bit word runs from -32768 to 32767, so 32768 and -32769 are each one step
    // outside, and 40000 would fit only an unsigned word.
    const Case cases[] = {
        {"+16 of 32768", 5, [](auto& t) { t.records[5][4] = 32768; },
         "stage intro tables: stage 5: record word +16 32768 does not fit in 16 bits"},
        {"+16 of -32768", 5, [](auto& t) { t.records[5][4] = -32768; }, std::nullopt},
        {"+16 of a chase stage is not read", 4, [](auto& t) { t.records[4][4] = 1 << 20; }, std::nullopt},
        {"+0 of -32769", 17, [](auto& t) { t.records[17][0] = -32769; },
         "stage intro tables: stage 17: record word +0 -32769 does not fit in 16 bits"},
        {"negative intro station", 18, [](auto& t) { t.records[18][1] = -1; },
         "stage intro tables: stage 18: intro station -1 is negative"},
        {"negative chase model row", 17, [](auto& t) { t.chase_rows[17] = -2; },
         "stage intro tables: stage 17: chase model row -2 is negative"},
        {"a shared word too large", 0, [](auto& t) { t.shared_b = 40000; },
         "stage intro tables: stage 0: the shared word at 0x458c74 40000 does not fit in 16 bits"},
    };
    for (const Case& c : cases) {
        // Each case gets a new program, so one case's change cannot carry over to the next, and
        // the change is made before load writes the bytes out.
        testkit::SynthExe exe;
        c.change(exe.intro);
        const auto got = load(exe, c.stage);
        if (c.error) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().message(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what << ": " << got.error().message();
            EXPECT_TRUE(got->has_value()) << c.what;
        }
    }
}

TEST(StageIntroTables, ChaseModelsFromAssembledCodeAndFromDreamcastWords) {
    // The table-building code as an assembler writes it, not as the testkit's writer does.
    testkit::SynthExe exe;
    // The byte keywords force one-byte operands: 0x50 is room for 20 words of 4 bytes, and the
    // slot at esp+0 keeps a displacement byte like the others.
    std::string src = "bits 32\nsub esp, byte 0x50\n";
    for (std::uint32_t i = 0; i < 20; ++i)
        src += fmt::format("mov dword [byte esp+{}], {}\n", 4 * i, 5000 + 3 * i);
    src += "ret\n";
    const testkit::TempDir dir;
    testkit::write_file(dir / "intro.asm", testkit::ascii(src));
    int status = -1;
    const std::string out = testkit::run_command(
        "nasm -f bin -o '" + (dir / "intro.bin").string() + "' '" + (dir / "intro.asm").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    const testkit::Bytes code = testkit::read_file(dir / "intro.bin");
    // The sub takes 3 bytes, each of the 20 movs 8 and the ret 1, so the code comes to 164 bytes.
    ASSERT_LE(code.size(), 165u);
    exe.poke(0x408F40, code);
    const auto chase = load(exe, 9);
    ASSERT_TRUE(chase && chase->has_value()) << chase.error().message();
    // Stage 9's word is 5000 + 3 × 9 = 5027, and the 6 added to a chase model makes it 5033.
    EXPECT_EQ((*chase)->chase_view, 5000 + 27 + 6);

    testkit::SynthExe dreamcast;
    dreamcast.dreamcast_marker = true;
    dreamcast.intro.chase_models[16] = 70;
    const auto dc = load(dreamcast, 16);
    ASSERT_TRUE(dc && dc->has_value()) << dc.error().message();
    EXPECT_EQ((*dc)->chase_view, 76);
}

// The intros the step cases run: a chase with its caption art, and a fly-by of station 2 whose
// camera starts back at 40, slows by 3 and cues on its tick 7.
StageIntro chase_intro() {
    StageIntro r;
    r.kind = IntroKind::Chase;
    r.station = 3;
    r.chase_view = 12;
    r.word0 = 55;
    return r;
}
// The cue tick is signed here but stored unsigned, so -1 becomes 0xFFFFFFFF; the end of the step
// test uses that for an intro that never cues.
StageIntro fly_by_intro(std::int32_t cue_tick = 7) {
    StageIntro r;
    r.kind = IntroKind::Station;
    r.station = 2;
    // 0xFFFFFF38 is -200 as a signed word; only the 40 enters the expected speeds below.
    r.station_view = {0xFFFFFF38u, 40};
    r.word28 = 3;
    r.word32 = static_cast<std::uint32_t>(cue_tick);
    return r;
}

TEST(StageIntroStep, JumpApproachEndAndDoneByKindTickAndSkip) {
    // The speeds as single-precision sums, transcribed apart from the code (each step rounded
    // to single): the chase 0.0925 less 0.002775 a tick after tick 110, the fly-by 40 x
    // -0.000925 plus 3 x 0.000925 a tick.
    const float chase = 0x1.7ae148p-4f, chase_111 = 0x1.6f837cp-4f, chase_140 = 0x1.2f1aep-7f;
    // In decimals this is about -0.037 up to tick 110, -0.034225 at tick 111 and, after 30
    // additions of 0.002775, 0.04625 at tick 140: the fly-by turns from backwards to forwards on
    // the way. The speeds are compared exactly, so the literals must keep the rounding of each
    // single step.
    const float fly = -0x1.2f1aap-5f, fly_111 = -0x1.185f08p-5f, fly_140 = 0x1.7ae144p-5f;
    using E = IntroEnd;
    struct Case {
        const char* what;
        StageIntro intro;
        // The first step is the jump, so step n gives tick n - 1: 111 steps end on tick 110.
        std::uint32_t steps;             // the output of the last one is compared
        std::optional<std::uint32_t> skip;  // the step that skips
        // In order: the station to jump to, the speed, the flag of the approach's first tick, the
        // cue, done, and how the approach ended.
        StageIntroStep want;
        // The state is 1 after the jump, 2 during the approach, 3 on the step that ends it and 4
        // from then on.
        std::uint32_t state;
    };
    // The step that runs out still carries a speed, while a skipped one carries none. A cue tick
    // of 141 never fires because the approach is over at 140.
    const Case cases[] = {
        {"chase jumps to station 1", chase_intro(), 1, {}, {1, {}, false, false, false, E::None}, 1},
        {"a skip on the jump is not one", chase_intro(), 1, 1, {1, {}, false, false, false, E::None}, 1},
        {"chase starts", chase_intro(), 2, {}, {{}, chase, true, false, false, E::None}, 2},
        {"chase tick 110 keeps its speed", chase_intro(), 111, {}, {{}, chase, false, false, false, E::None}, 2},
        {"chase tick 111 slows", chase_intro(), 112, {}, {{}, chase_111, false, false, false, E::None}, 2},
        {"chase cues on tick 120", chase_intro(), 121, {}, {{}, 0x1.09375p-4f, false, true, false, E::None}, 2},
        {"chase tick 140 ends the approach", chase_intro(), 141, {}, {{}, chase_140, false, false, false, E::RanOut}, 3},
        {"then done", chase_intro(), 142, {}, {{}, {}, false, false, true, E::None}, 4},
        {"and done after", chase_intro(), 150, {}, {{}, {}, false, false, true, E::None}, 4},
        {"fly-by jumps to its station", fly_by_intro(), 1, {}, {2, {}, false, false, false, E::None}, 1},
        {"fly-by starts backwards", fly_by_intro(), 2, {}, {{}, fly, true, false, false, E::None}, 2},
        {"fly-by cues on its tick", fly_by_intro(), 8, {}, {{}, fly, false, true, false, E::None}, 2},
        {"fly-by cue on the first tick", fly_by_intro(1), 2, {}, {{}, fly, true, true, false, E::None}, 2},
        {"fly-by cue past the approach", fly_by_intro(141), 141, {}, {{}, fly_140, false, false, false, E::RanOut}, 3},
        {"fly-by tick 111 slows by its rate", fly_by_intro(), 112, {}, {{}, fly_111, false, false, false, E::None}, 2},
        {"fly-by tick 140 ends", fly_by_intro(), 141, {}, {{}, fly_140, false, false, false, E::RanOut}, 3},
        {"a skip mid-way ends at once", fly_by_intro(), 50, 50, {{}, {}, false, false, false, E::Skipped}, 3},
        {"then done", fly_by_intro(), 51, 50, {{}, {}, false, false, true, E::None}, 4},
        {"a skip on the first tick", chase_intro(), 2, 2, {{}, {}, false, false, false, E::Skipped}, 3},
        {"a skip after the end is none", chase_intro(), 142, 142, {{}, {}, false, false, true, E::None}, 4},
    };
    for (const Case& c : cases) {
        StageIntroState s{c.intro};
        StageIntroStep got;
        for (std::uint32_t n = 1; n <= c.steps; ++n) got = s.step(c.skip == n);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(s.state, c.state) << c.what;
    }
    // A negative cue tick never cues, and the approach still lasts 140 ticks.
    StageIntroState never{fly_by_intro(-1)};
    std::uint32_t cues = 0, advances = 0;
    // The 145 steps are one jump, 140 advances and 4 done steps, so the count also shows that
    // nothing advances after the end.
    for (int n = 0; n < 145; ++n) {
        const StageIntroStep st = never.step(false);
        cues += st.cue ? 1 : 0;
        advances += st.advance ? 1 : 0;
    }
    EXPECT_EQ(cues, 0u);
    EXPECT_EQ(advances, 140u);
}

}  // namespace
}  // namespace vantrel::play
