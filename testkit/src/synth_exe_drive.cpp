/*
 * Fills drive and demo tables with recognisable made-up numbers and pokes them into a synthetic
 * executable at fixed addresses. distinct() and sample() build a table set in memory, and the
 * matching write_to() serialises it through ByteWriter, so the image gets what the object holds at
 * that moment. punch_hole() instead edits an image that is already built, keeping its header bytes
 * and its section list in step.
 */
#include "vantrel/testkit/synth_exe_drive.hpp"

#include <bit>
#include <stdexcept>

namespace vantrel::testkit {

namespace {

void poke_u16s(SynthExe& exe, std::uint32_t va, std::span<const std::int16_t> v) {
    ByteWriter w;
    for (std::int16_t x : v) w.i16(x);
    exe.poke(va, w.data());
}

void poke_u32s(SynthExe& exe, std::uint32_t va, std::span<const std::uint32_t> v) {
    ByteWriter w;
    for (std::uint32_t x : v) w.u32(x);
    exe.poke(va, w.data());
}

void poke_f32s(SynthExe& exe, std::uint32_t va, std::span<const float> v) {
    ByteWriter w;
    for (float x : v) w.f32(x);
    exe.poke(va, w.data());
}

}  // namespace

SynthDriveTables SynthDriveTables::distinct() {
    SynthDriveTables t;
    // The value encodes the month index m, the group c / 4 and the place c % 4, so a mixed-up
    // index shows as a wrong number. m = 2, c = 7 gives 2000 + 10 + 3 + 1 = 2014; the largest, m =
    // 29, c = 79, is 29194 and still fits 16 signed bits.
    for (std::size_t m = 0; m < 30; ++m)
        for (std::size_t c = 0; c < 80; ++c)
            t.stage_difficulty[m][c] = static_cast<std::int16_t>(1000 * m + 10 * (c / 4) + c % 4 + 1);
    // stage_train hits each stage once because 7 and 20 share no factor, and none keeps its own
    // number because 6 * s + 3 is odd and so no multiple of 20. Stage 0 gets 3, stage 19 gets 136
    // % 20 = 16.
    for (std::size_t s = 0; s < kSynthRuleStages; ++s) {
        t.block_spacing[s] = static_cast<std::int16_t>(300 + s);
        t.rain_from_station[s] = static_cast<std::int16_t>(400 + s);
        t.rain_ticks[s] = static_cast<std::uint32_t>(5000 + s);
        // Word 0 is small and the other seven start with 0xEE, so reading the wrong word of a
        // record stands out: s = 2, j = 3 gives 0xEE000023.
        for (std::size_t j = 0; j < 8; ++j)
            t.stage_rank_records[s][j] = j == 0 ? static_cast<std::uint32_t>(50 + s)
                                                : static_cast<std::uint32_t>(0xEE000000u + 16 * s + j);
        t.signal_sets[s] = {static_cast<std::uint32_t>(600 + s), static_cast<std::uint32_t>(700 + s)};
        // A permutation of 0..19 that moves every stage.
        t.stage_train[s] = static_cast<std::uint32_t>((7 * s + 3) % kSynthRuleStages);
        for (std::size_t j = 0; j < 10; ++j)
            t.speed_band_records[s][j] = static_cast<std::uint32_t>(10000 + 100 * s + j);
        // Stages 0, 3, 6 and so on have the top bit set, so reading these as signed would turn
        // them negative.
        t.bonus_stations[s] = static_cast<std::uint16_t>(s % 3 == 0 ? 0x8000u + s : 800 + s);
    }
    t.aspect_limit_words = {30.5f, 55.25f, 75.75f};
    for (std::size_t p = 0; p < 10; ++p)
        for (std::size_t a = 0; a < 5; ++a)
            t.aspect_patterns[p][a] = static_cast<std::uint16_t>(10 * p + a);
    // Row 2 starts with -5, a negative value that must not be taken for the -1 that ends the list.
    for (std::int16_t i = 0; i < 5; ++i)
        t.station_scenarios.push_back({static_cast<std::int16_t>(i == 2 ? -5 : i), static_cast<std::int16_t>(i + 10),
                                       static_cast<std::int16_t>(i % 2), static_cast<std::int16_t>(i + 20),
                                       static_cast<std::int16_t>(i == 0 ? 56 : 1), static_cast<std::int16_t>(-100 - i)});
    for (std::size_t j = 0; j < 35; ++j) t.bonus_camera[j] = 0.5f + static_cast<float>(j);
    for (std::size_t i = 0; i < 20; ++i)
        for (std::size_t k = 0; k < 15; ++k)
            t.train_table[i][k] = static_cast<float>(100 * i + k) + 0.25f;
    // Steps of 1/128 and 1/64 are exact in a float, so readers can be compared with ==. The two
    // ranges stay apart: the first ends at 1.6171875, the second starts at 2.
    for (std::size_t c = 0; c < 80; ++c) {
        t.grade_scale[c] = 1.0f + static_cast<float>(c) / 128.0f;
        t.curve_scale[c] = 2.0f + static_cast<float>(c) / 64.0f;
    }
    return t;
}

void SynthDriveTables::write_to(SynthExe& exe) const {
    for (std::size_t m = 0; m < 30; ++m) poke_u16s(exe, kStageDifficultyVas[m], stage_difficulty[m]);
    poke_u16s(exe, kSynthBlockSpacingVa, block_spacing);
    poke_u16s(exe, kSynthRainFromStationVa, rain_from_station);
    poke_u32s(exe, kSynthRainTicksVa, rain_ticks);
    // The strides are the record sizes in bytes: 8, 2 and 10 words of 4 bytes.
    for (std::size_t s = 0; s < kSynthRuleStages; ++s) {
        poke_u32s(exe, static_cast<std::uint32_t>(kSynthStageKindVa + 32 * s), stage_rank_records[s]);
        poke_u32s(exe, static_cast<std::uint32_t>(kSynthSignalSetsVa + 8 * s), signal_sets[s]);
        poke_u32s(exe, static_cast<std::uint32_t>(kSynthSpeedBandsVa + 40 * s), speed_band_records[s]);
    }
    poke_u32s(exe, kSynthStageTrainVa, stage_train);
    poke_f32s(exe, kSynthAspectLimitsVa, aspect_limit_words);
    {
        ByteWriter w;
        for (const auto& p : aspect_patterns)
            for (std::uint16_t a : p) w.u16(a);
        exe.poke(kSynthAspectPatternsVa, w.data());
    }
    {
        ByteWriter w;
        for (const auto& r : station_scenarios)
            for (std::int16_t v : r) w.i16(v);
        // The end row is as long as a real one: 2 bytes of -1 and 10 zeros make 12.
        if (scenario_terminator) w.i16(-1).zeros(10);
        // With no rows and no terminator there is nothing to poke, and the image keeps its bytes
        // there.
        if (w.size() > 0) exe.poke(kSynthStationScenariosVa, w.data());
    }
    {
        ByteWriter w;
        for (std::uint16_t v : bonus_stations) w.u16(v);
        exe.poke(kSynthBonusStationsVa, w.data());
    }
    poke_f32s(exe, kSynthBonusCameraVa, bonus_camera);
    for (std::size_t i = 0; i < train_table.size(); ++i)
        poke_f32s(exe, static_cast<std::uint32_t>(kSynthTrainTableVa + 60 * i), train_table[i]);
    poke_f32s(exe, kSynthGradeScaleVa, grade_scale);
    poke_f32s(exe, kSynthCurveScaleVa, curve_scale);
}

SynthDemoTables SynthDemoTables::sample() {
    SynthDemoTables t;
    std::size_t i = 0;
    // i runs on through the three loops, giving 40 bytes of 0x03, 5 of 0x0A and then 0x20 up to
    // the 0xFF at kShortEnd.
    for (; i < 40; ++i) t.inputs[i] = 0x03;
    for (; i < 45; ++i) t.inputs[i] = 0x0A;
    for (; i < kShortEnd; ++i) t.inputs[i] = 0x20;
    t.inputs[kShortEnd] = 0xFF;
    // The second run lasts 30 + 3 + 2000 = 2033 bytes and gets no 0xFF after it.
    std::size_t j = kSynthDemoLongOffset;
    for (; j < kSynthDemoLongOffset + 30; ++j) t.inputs[j] = 0x04;
    for (; j < kSynthDemoLongOffset + 33; ++j) t.inputs[j] = 0x08;
    for (; j < kSynthDemoLongOffset + 2033; ++j) t.inputs[j] = 0x10;
    t.events = {{0, 500, 3, 1, 100, 0}, {1, 800, 9, 2, 60, 0}};
    return t;
}

void SynthDemoTables::write_to(SynthExe& exe) const {
    // Checked before the first poke, so a wrong size leaves the image untouched.
    if (inputs.size() != kSynthDemoInputCount) throw std::invalid_argument("demo tables: need 6000 input bytes");
    exe.poke(kSynthDemoInputsVa, inputs);
    ByteWriter w;
    for (const auto& r : events)
        for (std::int16_t v : r) w.i16(v);
    // A row starting with 99 ends the events. It is written even when events is empty.
    w.i16(99).zeros(10);
    exe.poke(kSynthDemoEventsVa, w.data());
}

// Turns the .text section into one that covers len bytes from va without file data. A second call
// on the same image throws, since the first one renames the section.
void punch_hole(BuiltExe& exe, std::uint32_t va, std::uint32_t len) {
    BuiltPe& pe = exe.pe;
    if (pe.sections.empty() || pe.sections[0].name != ".text")
        throw std::logic_error("punch_hole: the image's first section is not .text");
    Bytes& b = pe.bytes;
    auto get16 = [&](std::size_t at) { return static_cast<std::size_t>(b.at(at) | (b.at(at + 1) << 8)); };
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (std::size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The header offset is a 32-bit value, read as two 16-bit halves. With e = 0x80 and an
    // optional header of 0xE0 bytes, the section table starts at 0x80 + 24 + 0xE0 = 0x178.
    const std::size_t e = get16(0x3C) | (get16(0x3E) << 16);
    const std::size_t table = e + 24 + get16(e + 20);  // signature + COFF header + optional header
    const char name[8] = {'.', 'h', 'o', 'l', 'e', 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i) b.at(table + i) = static_cast<std::uint8_t>(name[i]);
    put32(table + 8, len);                        // virtual size
    put32(table + 12, va - pe.address_base);      // RVA
    put32(table + 16, 0);                         // no raw data
    // The section list must repeat what the header bytes now say, or code using one would disagree
    // with code using the other.
    pe.sections[0] = BuiltPe::Placed{".hole", va, len, pe.sections[0].raw_offset, 0};
}

}  // namespace vantrel::testkit
