/*
 * Reads the sound tables out of the game's executable image, by virtual address, into one
 * SoundTables value. load() takes the tables in turn, and a failed read or a bad rail-joint period
 * returns an error in place of the partly filled result. Call pairs differ: an unreadable or
 * implausible entry merely ends that table, and the load fails only if too few were gathered.
 */
#include "vantrel/audio/sound_tables.hpp"

#include <fmt/format.h>

#include "vantrel/formats/reader.hpp"

namespace vantrel::audio {

namespace {

// Call-pair ids name sounds: 1 to 424.
constexpr std::uint16_t kLastCallId = 424;

std::expected<std::uint16_t, FormatError> u16_at(const PeImage& exe, std::uint32_t va) {
    auto b = exe.bytes_at_va(va, 2);
    if (!b) return std::unexpected(std::move(b.error()));
    return load_le16(b->data());
}

// The pointers are the game's own 32-bit addresses: a step address is formed as the game
// forms it, wrapping at 2^32, and the read that follows is bounds-checked like any other.
std::uint32_t step_va(std::uint32_t base, std::size_t k, std::uint32_t field) {
    return base + static_cast<std::uint32_t>(4 * k) + field;
}

}  // namespace

// Every read failure is the image's own error, unchanged.
#define VANTREL_SOUND_TRY(var, expr)                                                   \
    auto var##_r = (expr);                                                             \
    if (!var##_r) return std::unexpected(SoundError(std::move(var##_r.error())));      \
    const auto var = *var##_r

std::expected<SoundTables, SoundError> SoundTables::load(const PeImage& exe) {
    SoundTables t;

    {
        auto b = exe.bytes_at_va(sound_va::volumes, 2 * kVolumeCount);
        if (!b) return std::unexpected(SoundError(std::move(b.error())));
        // Entries are two bytes wide and only the first byte is kept, so volume 3 comes from byte
        // 6.
        for (std::size_t i = 0; i < kVolumeCount; ++i) t.volumes[i] = (*b)[2 * i];
    }

    for (std::size_t s = 0; s < kTableSequences; ++s) {
        VANTREL_SOUND_TRY(base, exe.u32_at_va(sound_va::sequence_pointers + static_cast<std::uint32_t>(4 * s)));
        std::vector<SequenceStep>& steps = t.sequences[s];
        for (std::size_t k = 0; k < kSequenceSteps; ++k) {
            VANTREL_SOUND_TRY(id, u16_at(exe, step_va(base, k, 0)));
            // The end mark is tested before the delay is read, so the bytes after it need not be
            // readable. A sequence without a mark stops after kSequenceSteps steps.
            if (id == kStepEnd) break;
            VANTREL_SOUND_TRY(delay, u16_at(exe, step_va(base, k, 2)));
            steps.push_back(SequenceStep{id, delay});
        }
    }

    for (std::size_t k = 0; k < kMaxCallPairs; ++k) {
        const auto id = u16_at(exe, step_va(sound_va::call_pair_ids, k, 0));
        if (!id) break;
        const auto delay = u16_at(exe, step_va(sound_va::call_pair_delays, k, 0));
        // The table's length is found by plausibility: a delay with its top bit set, id 0 or an id
        // above 424 ends it, and that entry is not stored.
        if (!delay || (*delay & 0x8000) != 0 || *id == 0 || *id > kLastCallId) break;
        t.call_pairs.push_back(SequenceStep{*id, *delay});
    }
    if (t.call_pairs.size() < kMinCallPairs)
        return std::unexpected(SoundError(SoundError::Table{
            fmt::format("call-pair table at {:#x} has only {} entries", sound_va::call_pair_ids,
                        t.call_pairs.size())}));

    for (std::size_t s = 0; s < kStageSoundRows; ++s) {
        // The four columns are separate arrays of 16-bit values sharing one row index, so row 3
        // lies 6 bytes into each.
        const auto at = [s](std::uint32_t base) { return base + static_cast<std::uint32_t>(2 * s); };
        StageSoundRow& row = t.stage_sound_rows[s];
        VANTREL_SOUND_TRY(motor, u16_at(exe, at(sound_va::stage_motor_ids)));
        VANTREL_SOUND_TRY(joint, u16_at(exe, at(sound_va::stage_joint_ids)));
        VANTREL_SOUND_TRY(horn, u16_at(exe, at(sound_va::stage_horn_ids)));
        VANTREL_SOUND_TRY(pitch, u16_at(exe, at(sound_va::stage_motor_pitches)));
        row = StageSoundRow{motor, joint, horn, pitch};
    }

    for (std::size_t r = 0; r < kRailJointRows; ++r) {
        const auto base = sound_va::rail_joint_rows + static_cast<std::uint32_t>(32 * r);
        VANTREL_SOUND_TRY(period, exe.u32_at_va(base));
        // Taken as signed, so a stored 0xFFFFFFFF becomes -1 and is refused just as zero is.
        const auto p = static_cast<std::int32_t>(period);
        if (p < 1)
            return std::unexpected(SoundError(
                SoundError::Table{fmt::format("rail-joint row {} has period {}", r, p)}));
        std::int32_t v[5] = {};
        for (std::uint32_t i = 0; i < 5; ++i) {
            VANTREL_SOUND_TRY(w, exe.u32_at_va(base + 4 + 4 * i));
            v[i] = static_cast<std::int32_t>(w);
        }
        // The period is the row's first word in the image but the fifth member here; v[4], read
        // from offset 20, goes last.
        t.rail_joint_rows[r] = RailJointRow{v[0], v[1], v[2], v[3], p, v[4]};
    }
    return t;
}

#undef VANTREL_SOUND_TRY

}  // namespace vantrel::audio
