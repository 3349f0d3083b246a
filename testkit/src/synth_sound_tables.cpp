/*
 * Makes sound tables filled with recognisable values and writes them into a synthetic executable
 * at fixed addresses. distinct() produces the values, write_sound_tables() lays them out, and
 * sound_table_ranges() reports the address ranges of the fixed tables. The writer and the ranges
 * share one set of address constants, and both need the same SynthSoundTables, because the
 * call-pair block varies in length.
 */
#include "vantrel/testkit/synth_sound_tables.hpp"

#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::uint32_t kVolumes = 0x486B4E;
constexpr std::uint32_t kSequencePointers = 0x486190;
constexpr std::uint32_t kCallPairs = 0x46C368;
constexpr std::uint32_t kMotorIds = 0x459E38;
constexpr std::uint32_t kJointIds = 0x459E60;
constexpr std::uint32_t kHornIds = 0x459E88;
constexpr std::uint32_t kMotorPitches = 0x45ADB0;
constexpr std::uint32_t kStageMusic = 0x466BE0;
constexpr std::uint32_t kRailJointRows = 0x471F88;

Bytes u16_table(std::span<const std::uint16_t> values) {
    ByteWriter w;
    for (std::uint16_t v : values) w.u16(v);
    return w.take();
}

// Has to match the block write_sound_tables emits: four bytes a pair, plus a zero pair if fewer
// than 512 exist. 120 pairs take 484 bytes; 512 or more take 2048.
std::uint32_t call_pair_bytes(const SynthSoundTables& t) {
    const std::size_t n = t.call_pairs.size() < 512 ? t.call_pairs.size() + 1 : 512;
    return static_cast<std::uint32_t>(4 * n);
}

}  // namespace

SynthSoundTables SynthSoundTables::distinct() {
    SynthSoundTables t;
    // The high byte cycles through 1 to 200 and the low byte steps by 7, so words 0 and 200 share
    // a high byte but differ as 0x0103 and 0x017B.
    for (std::size_t i = 0; i < t.volume_words.size(); ++i)
        t.volume_words[i] = static_cast<std::uint16_t>((i % 200 + 1) << 8 | (i * 7 + 3) % 256);
    for (std::size_t s = 0; s < t.sequences.size(); ++s) {
        // Lengths run from 1 to 12 steps, so no sequence is empty and the assignment to
        // sequences[0][0] below has a step to change.
        const std::size_t n = s % 12 + 1;
        for (std::size_t k = 0; k < n; ++k)
            t.sequences[s].push_back({static_cast<std::uint16_t>(1 + (s * 13 + k * 5) % 424),
                                      static_cast<std::uint16_t>(1 + (s + 3 * k) % 40)});
    }
    t.sequences[0][0].id = 0x1001;
    for (std::size_t k = 0; k < 120; ++k)
        t.call_pairs.push_back({static_cast<std::uint16_t>(1 + (k * 37) % 424),
                                static_cast<std::uint16_t>(10 + k)});
    // Each table has its own high byte, so a value names its table and row: 0x0106 can only be
    // motor row 5.
    for (std::size_t s = 0; s < 20; ++s) {
        const auto v = static_cast<std::uint16_t>(s);
        t.motor_ids[s] = static_cast<std::uint16_t>(0x0101 + v);
        t.joint_ids[s] = static_cast<std::uint16_t>(0x0201 + v);
        t.horn_ids[s] = static_cast<std::uint16_t>(0x0301 + v);
        t.motor_pitches[s] = static_cast<std::uint16_t>(0x0401 + v);
        t.stage_music[s] = static_cast<std::uint16_t>(0x0501 + v);
    }
    for (std::size_t r = 0; r < 21; ++r) {
        const auto v = static_cast<std::int32_t>(r);
        // The flags hold the row modulo 8 in the low three bits and the row number above them: row
        // 10 gives 2 | 80 = 82.
        t.rail_joint_rows[r] = {100 + v, 10 + v, 20 + v, 30 + v, 40 + v, v % 8 | 8 * v,
                                {0xA0000000u + static_cast<std::uint32_t>(r), 0xB0000000u}};
    }
    return t;
}

void write_sound_tables(SynthExe& exe, const SynthSoundTables& t) {
    exe.poke(kVolumes, u16_table(t.volume_words));
    for (std::size_t s = 0; s < t.sequences.size(); ++s) {
        ByteWriter w;
        for (const SynthStep& step : t.sequences[s]) w.u16(step.id).u16(step.delay);
        // Open-ended sequences go without the closing 0xFFFF pair, so their data stops after the
        // last step.
        if (!t.open_ended[s]) w.u16(0xFFFF).u16(0xFFFF);
        exe.point_at(kSequencePointers + static_cast<std::uint32_t>(4 * s), w.take());
    }
    {
        ByteWriter w;
        for (std::size_t k = 0; k < t.call_pairs.size() && k < 512; ++k)
            w.u16(t.call_pairs[k].id).u16(t.call_pairs[k].delay);
        // A full table of 512 pairs has no room for the closing zero pair, and pairs beyond 512
        // are dropped.
        if (t.call_pairs.size() < 512) w.u32(0);
        exe.poke(kCallPairs, w.data());
    }
    exe.poke(kMotorIds, u16_table(t.motor_ids));
    exe.poke(kJointIds, u16_table(t.joint_ids));
    exe.poke(kHornIds, u16_table(t.horn_ids));
    exe.poke(kMotorPitches, u16_table(t.motor_pitches));
    exe.poke(kStageMusic, u16_table(t.stage_music));
    ByteWriter rows;
    for (const SynthRailJointRow& r : t.rail_joint_rows)
        rows.i32(r.period).i32(r.first).i32(r.second).i32(r.third).i32(r.fourth).i32(r.flags)
            .u32(r.spare[0]).u32(r.spare[1]);
    exe.poke(kRailJointRows, rows.data());
}

// Covers the 47 sequence pointers but not the step data they lead to.
std::vector<VaRange> sound_table_ranges(const SynthSoundTables& t) {
    return {{kVolumes, 850},           {kSequencePointers, 4 * 47}, {kCallPairs, call_pair_bytes(t)},
            {kMotorIds, 40},           {kJointIds, 40},             {kHornIds, 40},
            {kMotorPitches, 40},       {kStageMusic, 40},           {kRailJointRows, 21 * 32}};
}

}  // namespace vantrel::testkit
