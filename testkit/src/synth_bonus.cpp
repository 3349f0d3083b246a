/*
 * Makes bonus test data in two independent halves: eight layout words poked into an already built
 * image, and a pair of ROM files holding four one-quad models and a texture ROM sized by the same
 * model count.
 */
#include "vantrel/testkit/synth_bonus.hpp"

#include <span>
#include <vector>

#include "vantrel/formats/rom2.hpp"
#include "vantrel/testkit/data_files.hpp"

namespace vantrel::testkit {

namespace {

constexpr std::array<std::array<std::uint32_t, 2>, 4> kBonusLayoutVas = {{
    {0x4696AC, 0x4696BC},
    {0x46968C, 0x46969C},
    {0x46966C, 0x46967C},
    {0x466F28, 0x466F38},
}};

}  // namespace

SynthBonusTables SynthBonusTables::sample() {
    SynthBonusTables t;
    constexpr std::array<std::array<std::uint16_t, 2>, 4> points = {{{100, 60}, {300, 64}, {420, 300}, {440, 380}}};
    // The high half numbers the slot and the low half holds the point, so a mixed-up slot shows: p
    // = 1, i = 0 gives 0xB0020000 + 300 = 0xB002012C.
    for (std::uint32_t p = 0; p < 4; ++p)
        for (std::uint32_t i = 0; i < 2; ++i) t.layout[p][i] = 0xB0000000u + (0x10000u * (2 * p + i)) + points[p][i];
    return t;
}

void SynthBonusTables::write(BuiltPe& pe) const {
    // Words land four bytes past the listed addresses, so the first goes to 0x4696B0.
    for (std::size_t p = 0; p < 4; ++p)
        for (std::size_t i = 0; i < 2; ++i) pe.poke_u32(kBonusLayoutVas[p][i] + 4, layout[p][i]);
}

std::map<std::string, Bytes> synth_bonus_roms() {
    constexpr std::array<std::int16_t, 4> models = {11762, 11763, 12163, 12922};
    std::vector<Bytes> members;
    for (std::size_t k = 0; k < models.size(); ++k) {
        Part quad;
        quad.rect = static_cast<std::int16_t>(k + 1);
        quad.vertices = {{-128, 0, 0, 0, 256}, {128, 0, 0, 256, 256}, {128, 256, 0, 256, 0}, {-128, 256, 0, 0, 0}};
        quad.indices = {0, 1, 2, 0, 2, 3};
        const Part parts[] = {quad};
        members.push_back(parts_entry(models[k], stored_part_block(part_body(parts))));
    }
    return {{"partsTR9.rom", Rom2::write(std::span<const Bytes>(members))},
            {"texTR9.rom", synth_tex_rom(static_cast<std::uint16_t>(models.size()))}};
}

}  // namespace vantrel::testkit
