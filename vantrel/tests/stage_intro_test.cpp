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
struct Image {
    testkit::Bytes bytes;
    PeImage image;
};
Image image_of(const testkit::SynthExe& exe) {
    testkit::Bytes bytes = exe.bytes();
    auto image = PeImage::parse(bytes);
    EXPECT_TRUE(image) << image.error().message();
    return {std::move(bytes), std::move(*image)};
}

std::expected<std::optional<StageIntro>, FormatError> load(const testkit::SynthExe& exe, std::uint64_t stage) {
    const Image i = image_of(exe);
    return StageIntroTables::load(i.image, stage);
}

TEST(StageIntroTables, EveryStageOfTheSyntheticGame) {
    testkit::SynthExe exe;
    // The last word of a stage's intro is the sound tables' horn id of the stage.
    for (std::uint32_t s = 0; s < 20; ++s) exe.poke(0x459E88 + 2 * s, testkit::Bytes{static_cast<std::uint8_t>(s + 1), 9});
    const auto& t = exe.intro;
    const Image held = image_of(exe);
    const PeImage& image = held.image;
    const std::uint64_t station_stages[] = {1, 5, 6, 7, 8, 11, 12, 13, 14, 15, 18};
    for (std::uint64_t stage = 0; stage < 20; ++stage) {
        const auto got = StageIntroTables::load(image, stage);
        ASSERT_TRUE(got) << stage << ": " << got.error().message();
        ASSERT_TRUE(got->has_value()) << stage;
        const StageIntro& intro = **got;
        const auto& r = t.records[stage];
        const bool station = std::ranges::find(station_stages, stage) != std::end(station_stages);
        EXPECT_EQ(intro.kind, station ? IntroKind::Station : IntroKind::Chase) << stage;
        EXPECT_EQ(intro.word0, r[0]) << stage;
        EXPECT_EQ(intro.shared_a, 77);
        EXPECT_EQ(intro.shared_b, -5);
        EXPECT_EQ(intro.extra, 0x0900 + stage + 1);
        if (station) {
            EXPECT_EQ(intro.station, static_cast<std::uint32_t>(r[1])) << stage;
            EXPECT_EQ(intro.station_view, (std::pair<std::uint32_t, std::uint32_t>(r[2], r[3])));
            EXPECT_EQ(intro.word16, r[4]);
            EXPECT_EQ(intro.word20, static_cast<std::uint32_t>(r[5]));
            EXPECT_EQ(intro.word32, static_cast<std::uint32_t>(r[8]));
            EXPECT_EQ(intro.chase_view, 0);
        } else {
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
    EXPECT_FALSE(StageIntroTables::load(*image, 19));
}

TEST(StageIntroTables, ValuesOutOfRange) {
    struct Case {
        const char* what;
        std::uint64_t stage;
        std::function<void(testkit::SynthIntroTables&)> change;
        std::optional<std::string> error;  // none: loads
    };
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
    ASSERT_LE(code.size(), 165u);
    exe.poke(0x408F40, code);
    const auto chase = load(exe, 9);
    ASSERT_TRUE(chase && chase->has_value()) << chase.error().message();
    EXPECT_EQ((*chase)->chase_view, 5000 + 27 + 6);

    testkit::SynthExe dreamcast;
    dreamcast.dreamcast_marker = true;
    dreamcast.intro.chase_models[16] = 70;
    const auto dc = load(dreamcast, 16);
    ASSERT_TRUE(dc && dc->has_value()) << dc.error().message();
    EXPECT_EQ((*dc)->chase_view, 76);
}

}  // namespace
}  // namespace vantrel::play
