/*
 * Fills a synthetic executable image with sample tables for the stage intro and the weather. Each
 * type has a sample() that makes the values and a write() that pokes them at fixed addresses, so a
 * test can compare what it reads back with the struct it wrote.
 */
#include "vantrel/testkit/synth_stage_views.hpp"

#include <bit>

#include "vantrel/testkit/synth_hud.hpp"

namespace vantrel::testkit {
namespace {

// Stores the low half first, the little-endian order of a double, through two 32-bit pokes.
void poke_f64(BuiltPe& pe, std::uint32_t va, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    pe.poke_u32(va, static_cast<std::uint32_t>(bits));
    pe.poke_u32(va + 4, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace

SynthIntroTables SynthIntroTables::sample() {
    SynthIntroTables t;
    for (std::int32_t s = 0; s < 20; ++s) {
        t.records[s] = {s + 1, s + 2, 100 + s, 200 + s, 300 + s, 400 + s, 500 + s, 600 + s, 700 + s};
        t.chase_rows[s] = s + 3;
        t.chase_models[s] = static_cast<std::uint32_t>(1000 + s);
    }
    t.shared_a = 77;
    t.shared_b = -5;
    return t;
}

// Records are nine words, 36 bytes apart: record 2, value 3 lands at 0x458C80 + 72 + 12 =
// 0x458CD4. The casts keep the bits of negative values, so -5 is stored as 0xFFFFFFFB.
void SynthIntroTables::write(BuiltPe& pe, bool dreamcast_words) const {
    for (std::uint32_t s = 0; s < 20; ++s) {
        for (std::uint32_t i = 0; i < 9; ++i)
            pe.poke_u32(0x458C80 + 36 * s + 4 * i, static_cast<std::uint32_t>(records[s][i]));
        pe.poke_u32(0x4596E0 + 4 * s, static_cast<std::uint32_t>(chase_rows[s]));
    }
    pe.poke_u32(0x458C64, static_cast<std::uint32_t>(shared_a));
    pe.poke_u32(0x458C74, static_cast<std::uint32_t>(shared_b));
    // Both forms go to the same address, as plain words or as the code stack_table_code makes from
    // them, so the reader has to expect the form chosen here.
    if (dreamcast_words) {
        for (std::uint32_t s = 0; s < 20; ++s) pe.poke_u32(0x408F40 + 4 * s, chase_models[s]);
    } else {
        pe.poke(0x408F40, stack_table_code(chase_models));
    }
}

SynthWeatherTable SynthWeatherTable::sample() {
    SynthWeatherTable t;
    // Fields are packed by position, and the trailing numbers are byte offsets. Changing a width
    // shifts everything after it; the whole comes to 156 bytes.
    ByteWriter w;
    w.u16(0x8ABC).u16(0).u32(0);  // colour a, lit
    w.u16(0x0123).u16(0).u32(0);  // colour b, bit 15 clear: black
    for (const std::int16_t v : {0, 52, 0, 400, 496, 400, 496, 52}) w.i16(v);  // snow corners
    w.i16(400).i16(420);                                                      // wiper 0 pivot
    w.f32(0.5f).f32(2.2f).i16(300).i16(6).i16(40).i16(30).f32(0.1f);           // 36..55
    w.i16(100).i16(430);                                                      // wiper 1 pivot
    w.f32(0.4f).f32(2.0f).f32(0.08f).f32(0.05f).f32(-0.03f);                   // 60..79
    w.i16(120).i16(330).i16(200).i16(110).i32(440);                           // 80..91
    w.f32(250.5f).f32(450.25f).f32(0.3f).f32(2.5f).f32(0.12f);                // 92..111
    w.f32(0.04f).u32(0).f32(380.0f).u32(0).f32(0.35f).f32(0.9f).f32(1.3f);    // 112..139
    for (const std::uint32_t id : {101u, 102u, 103u, 104u}) w.u32(id);        // 140..155
    t.table = w.take();
    t.c0 = 0.0123;
    t.c1 = 0.21;
    t.c2 = 0.17;
    return t;
}

void SynthWeatherTable::write(BuiltPe& pe) const {
    pe.poke(0x47C31C, table);
    poke_f64(pe, 0x4697B0, c0);
    // These two doubles sit side by side with c2 first, beyond the table's end at 0x47C3B8.
    poke_f64(pe, 0x47C3D8, c1);
    poke_f64(pe, 0x47C3D0, c2);
}

}  // namespace vantrel::testkit
