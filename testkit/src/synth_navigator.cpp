/*
 * Lays out stage rows, frame scripts, a cue script and cue values in a synthetic executable at
 * fixed addresses. sample fills the tables, and write_to turns each into little-endian bytes
 * before poking it in one piece.
 */
#include "vantrel/testkit/synth_navigator.hpp"

#include "vantrel/testkit/synthetic_game.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::uint32_t kStageRowsVa = 0x45ADDC;
constexpr std::uint32_t kCueScriptVa = 0x46622C;
constexpr std::uint32_t kCueValuesVa = 0x463700;
constexpr std::array<std::uint32_t, 20> kScriptVas{
    0x465E04, 0x465E34, 0x465E54, 0x465EB4, 0x465ED4, 0x465F24, 0x465F44, 0x465F84, 0x465FAC, 0x465FFC,
    0x466014, 0x46606C, 0x46609C, 0x4660CC, 0x466104, 0x466134, 0x466184, 0x46619C, 0x4661D4, 0x466214};

// Shifting the unsigned value gives little-endian order on any host; -1 becomes four 0xFF bytes.
void put32(Bytes& out, std::int32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
}

}  // namespace

SynthNavigatorTables SynthNavigatorTables::sample() {
    SynthNavigatorTables t;
    for (std::size_t s = 0; s < 20; ++s) t.stage_rows[s] = {static_cast<std::uint16_t>(1 + s % 6), 12, 14, 15};
    // Each script ends with a step whose frame is -1. The cue script has no such step, as write_to
    // can append a lone -1 word to it.
    for (std::int32_t r = 0; r < 20; ++r) t.scripts[r] = {{100 + r, 30}, {120 + r, 20}, {-1, 1}};
    t.cue_script = {{200, 4}, {201, 6}};
    const Palette slot1 = synthetic_exe_palette(1);
    // The cue values repeat entries 16 to 31 of synthetic palette 1, so the two must stay in step.
    for (std::size_t i = 0; i < 16; ++i) t.cue_values[i] = static_cast<std::int32_t>(slot1[16 + i]);
    return t;
}

void SynthNavigatorTables::write_to(SynthExe& exe) const {
    Bytes rows;
    for (const auto& stage : stage_rows)
        for (const std::uint16_t v : stage) {
            rows.push_back(static_cast<std::uint8_t>(v));
            rows.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    exe.poke(kStageRowsVa, rows);
    // From the last row to the first, so that a script longer than its gap is read whole.
    for (std::size_t r = 20; r-- > 0;) {
        Bytes script;
        for (const auto& step : scripts[r]) {
            put32(script, step.frame);
            put32(script, step.ticks);
        }
        // An empty script leaves the executable's bytes at that address as they were.
        if (!script.empty()) exe.poke(kScriptVas[r], script);
    }
    Bytes cues;
    for (const auto& step : cue_script) {
        put32(cues, step.frame);
        put32(cues, step.ticks);
    }
    if (cue_terminator) put32(cues, -1);
    if (!cues.empty()) exe.poke(kCueScriptVa, cues);
    Bytes values;
    for (const std::int32_t v : cue_values) put32(values, v);
    exe.poke(kCueValuesVa, values);
}

}  // namespace vantrel::testkit
