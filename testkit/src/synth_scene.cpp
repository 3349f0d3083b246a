/*
 * Writes the tables that describe a scene into a built PE image, with values that mostly follow
 * from table and index. Some tables sit at fixed addresses; grids, piece sets and animations go
 * where the layout puts them, and fixed pointer tables lead to them. Small helpers convert signed
 * and floating values to the raw words that the image's poke methods take. Each address must lie
 * in a section with file data, or the poke throws.
 */
#include "vantrel/testkit/synth_scene.hpp"

#include <bit>

namespace vantrel::testkit {

namespace {

void put_i32(BuiltPe& pe, std::uint32_t va, std::int32_t v) {
    pe.poke_u32(va, static_cast<std::uint32_t>(v));
}
// Stores the bit pattern rather than a converted number: 1.5 becomes 0x3FC00000.
void put_f32(BuiltPe& pe, std::uint32_t va, float v) {
    pe.poke_u32(va, std::bit_cast<std::uint32_t>(v));
}
void put_i16(BuiltPe& pe, std::uint32_t va, std::int16_t v) {
    pe.poke_u16(va, static_cast<std::uint16_t>(v));
}

// Writes eight consecutive 16-bit values, 16 bytes in all; base 10 gives 10 to 17.
void put_corners(BuiltPe& pe, std::uint32_t va, std::int16_t base) {
    for (std::uint32_t i = 0; i < 8; ++i)
        put_i16(pe, va + 2 * i, static_cast<std::int16_t>(base + static_cast<std::int16_t>(i)));
}
// Writes 8 bytes: base, its negative and a marked word. Base 5 gives 5, -5 and 0xC0DE0005.
void put_info(BuiltPe& pe, std::uint32_t va, std::int16_t base) {
    put_i16(pe, va, base);
    put_i16(pe, va + 2, static_cast<std::int16_t>(-base));
    pe.poke_u32(va + 4, 0xC0DE0000u + static_cast<std::uint16_t>(base));
}

}  // namespace

void write_scene_tables(BuiltPe& pe, const SceneDataLayout& layout) {
    for (std::uint32_t k = 0; k < 5; ++k) {
        // The pointer and the data use the same layout address. Each grid takes 261 words, so the
        // layout must leave 1044 bytes for it.
        pe.poke_u32(scene_va::piece_grid_pointers + 4 * k, layout.grid_va(k));
        for (std::uint32_t w = 0; w < 261; ++w)
            put_i32(pe, layout.grid_va(k) + 4 * w, synth_grid_word(k, w));
        pe.poke_u32(scene_va::piece_set_pointers + 4 * k, layout.sets_va(k));
        // A set is five words, hence the step of 20 bytes.
        for (std::uint32_t i = 0; i < layout.sets_per_variant; ++i)
            for (std::uint32_t s = 0; s < 5; ++s)
                put_i32(pe, layout.sets_va(k) + 20 * i + 4 * s, synth_piece_set_word(k, i, s));
    }
    const std::uint32_t fixed[4] = {0x47C2CC, 0x47C2E0, 0x47C2F4, 0x47C308};
    for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t s = 0; s < 5; ++s)
            put_i32(pe, fixed[i] + 4 * s, synth_fixed_set_word(i, s));
    // Eye heights: an f32 and a word that is never read.
    for (std::uint32_t i = 0; i < 16; ++i) {
        put_f32(pe, 0x469DC4 + 8 * i, 1.5f + static_cast<float>(i));
        pe.poke_u32(0x469DC4 + 8 * i + 4, 0xDEADBEEF);
    }
    // This table starts right where the 16 entries above end, 0x80 bytes after 0x469DC4.
    for (std::uint32_t k = 0; k < 5; ++k) {
        put_f32(pe, 0x469E44 + 8 * k, 2.25f + static_cast<float>(k));
        pe.poke_u32(0x469E44 + 8 * k + 4, 0xDEADBEEF);
    }
    for (std::uint32_t i = 0; i < 45; ++i) {
        pe.poke_u32(scene_va::animation_models + 4 * i, synth_animation_model(i));
        pe.poke_u32(scene_va::animation_pointers + 4 * i, layout.animation_va(i));
        // The frame count comes first and the frames follow, so an animation of n frames needs 4 +
        // 4n bytes.
        pe.poke_u32(layout.animation_va(i), synth_animation_frames(i));
        for (std::uint32_t j = 0; j < synth_animation_frames(i); ++j)
            pe.poke_u32(layout.animation_va(i) + 4 + 4 * j, synth_animation_frame(i, j));
    }
    const std::int32_t piece_rows[4] = {0, 3, 5, 7};
    const std::int32_t run_slots[4] = {0, 1, 2, 4};
    for (std::uint32_t i = 0; i < 4; ++i) {
        put_i32(pe, scene_va::piece_rows + 4 * i, piece_rows[i]);
        put_i32(pe, scene_va::run_spacing + 4 * i, static_cast<std::int32_t>(i + 1));
        put_i32(pe, scene_va::run_slots + 4 * i, run_slots[i]);
        put_f32(pe, 0x469D9C + 4 * i, 0.25f * static_cast<float>(i + 1));
    }
    for (std::uint32_t i = 0; i < 6; ++i) {
        put_i32(pe, scene_va::group_spacing + 4 * i, static_cast<std::int32_t>(i + 1));
        put_f32(pe, 0x469D84 + 4 * i, 0.5f * static_cast<float>(i + 1));
    }
    // The step is 1/128, so the values are exact in a float; the last is 0.9296875.
    for (std::uint32_t i = 0; i < 8; ++i)
        put_f32(pe, 0x469DA4 + 4 * i, 0.875f + 0.0078125f * static_cast<float>(i));
    for (std::uint32_t i = 0; i < 28; ++i) {
        put_i32(pe, 0x46A124 + 4 * i, static_cast<std::int32_t>(700 + i));
        put_i32(pe, 0x46A194 + 4 * i, static_cast<std::int32_t>(800 + i));
    }
    // Each record has seven words. Record 5 holds 1, 3, 5, -1, 10, 500 and 0xABC5.
    for (std::uint32_t i = 0; i < 12; ++i) {
        const std::uint32_t va = 0x469E6C + 28 * i;
        pe.poke_u32(va, i & 1);
        pe.poke_u32(va + 4, 1 + i % 3);
        put_i32(pe, va + 8, static_cast<std::int32_t>(i));
        put_i32(pe, va + 12, -1);
        put_i32(pe, va + 16, static_cast<std::int32_t>(2 * i));
        put_i32(pe, va + 20, static_cast<std::int32_t>(100 * i));
        pe.poke_u32(va + 24, 0xABC0 + i);
    }
    // Poses 0 and 1 are left untouched. Pose 2 holds -2, 0xF0000002, 6, 10, 1.0 and -0.5.
    for (std::uint32_t i = 2; i < 16; ++i) {
        const std::uint32_t va = scene_va::object_poses + 24 * i;
        put_i32(pe, va, -static_cast<std::int32_t>(i));
        pe.poke_u32(va + 4, 0xF0000000u + i);
        put_i32(pe, va + 8, static_cast<std::int32_t>(i * 3));
        pe.poke_u32(va + 12, i * 5);
        put_f32(pe, va + 16, 0.5f * static_cast<float>(i));
        put_f32(pe, va + 20, -0.25f * static_cast<float>(i));
    }
    // The second table runs from 100 to 171, so its values still fit in a byte and differ from the
    // 0 to 71 of the first.
    for (std::uint32_t s = 0; s < 2; ++s)
        for (std::uint32_t b = 0; b < 72; ++b) {
            const std::uint8_t byte[1] = {static_cast<std::uint8_t>(100 * s + b)};
            pe.poke((s == 0 ? 0x463B40 : 0x463BAC) + b, byte);
        }
    // Each pair is a table address and its number of 8-byte entries. Entry 3 of the 25-entry table
    // holds 30 and 25003.
    const std::pair<std::uint32_t, std::uint32_t> keyframes[] = {
        {0x46A5B4, 30}, {0x46A69C, 25}, {0x46A204, 58}, {0x46A3DC, 58}};
    for (const auto& [va, count] : keyframes)
        for (std::uint32_t i = 0; i < count; ++i) {
            put_i32(pe, va + 8 * i, static_cast<std::int32_t>(10 * i));
            pe.poke_u32(va + 8 * i + 4, count * 1000 + i);
        }
    pe.poke_u32(scene_va::billboard_limit, 0x20).poke_u32(scene_va::billboard_limit + 4, 1);
    // The blocks from 0x469C60 to 0x469CAF adjoin without gaps, so a wrong size in put_corners or
    // put_info would spoil a neighbour. Each block has its own base, which tells them apart.
    put_corners(pe, 0x469C68, 10);
    put_corners(pe, 0x469C90, 20);
    put_info(pe, 0x469C60, 1);
    put_info(pe, 0x469C78, 2);
    put_info(pe, 0x469C80, 3);
    put_info(pe, 0x469C88, 4);
    put_corners(pe, 0x469CA0, 30);
    put_corners(pe, 0x486160, 40);
    put_info(pe, 0x469858, 5);
    put_corners(pe, 0x486EC4, 50);
    put_info(pe, 0x47C3E8, 6);
    // Two adjoining tables of 12 floats, running from -6 to 5 and from 0 to 5.5.
    for (std::uint32_t i = 0; i < 12; ++i) {
        put_f32(pe, 0x469D24 + 4 * i, static_cast<float>(i) - 6.0f);
        put_f32(pe, 0x469D54 + 4 * i, static_cast<float>(i) * 0.5f);
    }
}

}  // namespace vantrel::testkit
