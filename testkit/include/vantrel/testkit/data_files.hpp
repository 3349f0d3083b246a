#pragma once
// Builders of the source game's data files in their real formats: effect.rom and bgm.rom
// members, parts entries and their part blocks, texture ROMs, and whole synthetic archives of
// each kind.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "vantrel/formats/parts.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel/testkit/bytes.hpp"

namespace vantrel::testkit {

// One effect.rom member: rate, size, loop start and loop end, then the samples.
Bytes effect_member(std::uint32_t rate, std::span<const std::uint8_t> samples,
                    std::uint32_t loop_start = 0, std::uint32_t loop_end = 0);

// The unpacked body of a parts entry. Indices are written as bytes when a part has fewer than
// 256 vertices, as u16 otherwise, as the reader expects them.
Bytes part_body(std::span<const Part> parts);
// A part block that stores `body` unpacked (no LZ passes).
Bytes stored_part_block(std::span<const std::uint8_t> body);
// One parts-file member: the model number, then the part block.
Bytes parts_entry(std::int16_t model, std::span<const std::uint8_t> block);

Bytes tex_rom(std::span<const TexRect> rects, std::span<const TexPage> pages);

// Whole archives of a small synthetic data set, each a ROM2 archive made by Rom2::write.
// effect.rom: one member per sound id 1 to 406 (member i has rate 11025 + i, i + 1 samples of
// the value i & 0xFF, and every tenth member loops over its samples).
Bytes synth_effect_rom();
// bgm.rom: one member per sound id 407 to 424 (member i holds i + 1 stereo frames).
Bytes synth_bgm_rom();
// A parts file of `models` entries (model numbers 1 to models): each a quad of two triangles on
// texture rectangle `model`, `height` units tall (256 a unit), stored unpacked.
Bytes synth_parts_rom(std::int16_t models, std::int16_t height = 256);
// A texture ROM of one 4 × 4 page and one rectangle per model number 1 to `models`.
Bytes synth_tex_rom(std::uint16_t models);

// The data set's ROM files by DATA name: effect.rom, bgm.rom, and parts and texture ROMs of
// 8 models for the common scenery (RC) and routes 0 and 1 (TR1, TR2), with tex.rom; and the
// pair of scene number 1 (texR1.rom, partsR1.rom: models 1 to 10, each 512 units tall).
std::map<std::string, Bytes> synth_data_roms();

}  // namespace vantrel::testkit
