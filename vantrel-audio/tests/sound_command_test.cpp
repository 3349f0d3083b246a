/*
 * Checks that sound commands and output settings pack into 64-bit words and come back from them
 * unchanged; the layouts are written out as constants, so moving a field makes a test fail.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "vantrel/audio/sound_command.hpp"

namespace vantrel::audio {
namespace {

TEST(SoundCommand, WordsPackKindFlagIdAndValue) {
    struct Case {
        SoundCommand command;
        std::uint64_t word;
    };
    // From the low end: kind in 8 bits, flag in 8, id in 16, then the value from bit 32. Play of
    // 424 is 0x1A8 << 16, as its kind is 0.
    const Case cases[] = {
        {SoundCommand::make(SoundCommandKind::SetPitch, 9, 127), 0x0000007F00090003},
        {SoundCommand::make(SoundCommandKind::Play, 424), 0x01A80000},
        {SoundCommand::make(SoundCommandKind::Release, 1), 0x00010001},
        {SoundCommand::make(SoundCommandKind::StopAll, 0), 0x2},
        {SoundCommand::make(SoundCommandKind::SetVolume, 0xFFFF, 0xFFFF), 0x0000FFFFFFFF0004},
        {SoundCommand::make(SoundCommandKind::Pause, 0, 0, 1), 0x105},
        {SoundCommand::make(SoundCommandKind::Pause, 0, 0, 0), 0x5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command.word(), c.word) << std::hex << c.word;
        EXPECT_EQ(SoundCommand::from_word(c.word), c.command);
    }
    const SoundCommand pitch = SoundCommand::from_word(0x0000007F00090003);
    EXPECT_EQ(pitch.kind_byte(), 3);
    EXPECT_EQ(pitch.id(), 9);
    EXPECT_EQ(pitch.value, 127);
    EXPECT_EQ(SoundCommand::from_word(0x105).flag(), 1);
}

TEST(OutputSettings, WordHoldsTheVolumeBitsAndOneByteEach) {
    struct Case {
        OutputSettings settings;
        std::uint64_t word;
    };
    // The low half holds the float's bits, 0x3F000000 for 0.5f. The byte fields follow in order,
    // so {2, 1, 1, 1} reads 0x01010102 in the upper half.
    const Case cases[] = {
        {{1.0f, 0, 0, 0, 0}, 0x000000003F800000},
        {{0.5f, 2, 1, 1, 1}, 0x010101023F000000},
        {{0.1f, 1, 0, 1, 0}, 0x000100013DCCCCCD},
        {{0.25f, 0, 0, 0, 1}, 0x010000003E800000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.settings.word(), c.word) << std::hex << c.word;
        EXPECT_EQ(OutputSettings::from_word(c.word), c.settings);
    }
}

}  // namespace
}  // namespace vantrel::audio
