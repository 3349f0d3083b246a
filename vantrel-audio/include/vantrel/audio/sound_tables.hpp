#pragma once
// The sound tables of the PC executable: per-sound volumes, the announcement sequences, the
// station-call pairs, and the per-stage and per-train running-sound rows. Read once when the
// sound opens and shared read-only by the sound system, the stage cues and the mixer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "vantrel/audio/sound_error.hpp"
#include "vantrel/formats/pe_image.hpp"

namespace vantrel::audio {

// One step of an announcement: a sound id and the delay before the next step, in half ticks.
// The delay is compared as a signed 16-bit number. An id 0xFFFF ends a list; an id with bit
// 0x1000 names table sequence (id & 0xFFF) instead of a sound.
struct SequenceStep {
    std::uint16_t id = 0;
    std::uint16_t delay = 0;
    bool operator==(const SequenceStep&) const = default;
};

inline constexpr std::uint16_t kStepEnd = 0xFFFF;
inline constexpr std::uint16_t kSequenceIdBit = 0x1000;
inline constexpr std::size_t kSequenceSteps = 12;  // real steps a list holds at most

inline constexpr std::size_t kTableSequences = 47;
inline constexpr std::size_t kMaxCallPairs = 512;
inline constexpr std::size_t kMinCallPairs = 5;
inline constexpr std::size_t kRailJointRows = 21;  // one per train type
inline constexpr std::size_t kStageSoundRows = 20;  // one per stage
inline constexpr std::size_t kVolumeCount = 425;   // one per sound id 0..424

// Where the tables lie in the PC executable (image base 0x400000).
namespace sound_va {
inline constexpr std::uint32_t volumes = 0x486B4E;            // 425 u16, low byte used
inline constexpr std::uint32_t sequence_pointers = 0x486190;  // 47 u32
inline constexpr std::uint32_t call_pair_ids = 0x46C368;      // u16 at + 4k
inline constexpr std::uint32_t call_pair_delays = 0x46C36A;   // u16 at + 4k
inline constexpr std::uint32_t stage_motor_ids = 0x459E38;    // 20 u16 each
inline constexpr std::uint32_t stage_joint_ids = 0x459E60;
inline constexpr std::uint32_t stage_horn_ids = 0x459E88;
inline constexpr std::uint32_t stage_motor_pitches = 0x45ADB0;
inline constexpr std::uint32_t rail_joint_rows = 0x471F88;    // 21 rows of 32 bytes
inline constexpr std::uint32_t stage_music = 0x466BE0;        // 20 u16, read by the stage cues
}  // namespace sound_va

// One train type's rail-joint clicks. Positions in tenths of the odometer unit.
struct RailJointRow {
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::int32_t fourth = 0;
    std::int32_t period = 1;  // the joint spacing; at least 1
    // Bit 0: sounds 19 and 20; bit 1: sounds 25 and 48; bit 2: the joint clicks.
    std::int32_t flags = 0;
    bool operator==(const RailJointRow&) const = default;
};

struct StageSoundRow {
    std::uint16_t motor_id = 0;
    std::uint16_t joint_id = 0;
    std::uint16_t horn_id = 0;
    std::uint16_t motor_pitch = 0;  // the motor's pitch at standstill
    bool operator==(const StageSoundRow&) const = default;
};

struct SoundTables {
    // Each list without its terminator, at most 12 steps.
    std::array<std::vector<SequenceStep>, kTableSequences> sequences;
    // (sound id, delay) pairs, 5 to 512 of them.
    std::vector<SequenceStep> call_pairs;
    std::array<RailJointRow, kRailJointRows> rail_joint_rows{};
    std::array<StageSoundRow, kStageSoundRows> stage_sound_rows{};
    std::array<std::uint8_t, kVolumeCount> volumes{};

    // Reads every table; the first failure ends the load.
    static std::expected<SoundTables, SoundError> load(const PeImage& exe);

    bool operator==(const SoundTables&) const = default;
};

}  // namespace vantrel::audio
