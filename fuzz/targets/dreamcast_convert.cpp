// The converters of the Dreamcast disc's art and sound files. The input is a ROM2 archive
// whose members are the converter's files (TBL.ROM, CG1.ROM, CG2.ROM for the sprites;
// EFFECT1.ROM, EFFECT2.ROM and the sound table for the effects); the whole input is also a
// texture file and a BGM.ROM. Whatever converts reads back with the PC readers.
#include <optional>
#include <string>
#include <vector>

#include "vantrel/dreamcast/dreamcast_map.hpp"
#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/dreamcast/sounds.hpp"
#include "vantrel/dreamcast/sprites.hpp"
#include "vantrel/dreamcast/textures.hpp"
#include "vantrel/formats/cg_art.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/rom2.hpp"
#include "vantrel/formats/sound_members.hpp"
#include "vantrel/formats/tbl_rom.hpp"
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

// A PC-layout image holding one palette at 0x484000.
const std::vector<std::uint8_t>& palette_image() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<vantrel::dreamcast::ImageSection> s(1);
        s[0] = {".data", 0x484000, std::vector<std::uint8_t>(1024, 0x5A)};
        return vantrel::dreamcast::write_pe_image(s);
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    if (auto tex = dreamcast::convert_dc_tex_rom(in)) {
        // The rectangle table is copied as it is, so a rectangle may name a page the file does
        // not have; every page the converter wrote reads back.
        auto pc = TexRom::parse(*tex);
        if (!pc) {
            const std::size_t rects = (*tex)[0] | (*tex)[1] << 8, pages = (*tex)[2] | (*tex)[3] << 8;
            bool bad_rect = false;
            for (std::size_t j = 0; j < rects; ++j)
                bad_rect |= static_cast<std::size_t>((*tex)[4 + 8 * j + 2] | (*tex)[4 + 8 * j + 3] << 8) >= pages;
            fuzz::check(bad_rect && pc.error().message().find("references page") != std::string::npos);
        }
    }
    if (auto bgm = dreamcast::convert_dc_bgm(in)) fuzz::check(read_bgm_rom(*bgm).has_value());

    auto rom = Rom2::parse(in);
    if (!rom) return 0;
    auto member = [&](std::size_t i) { return rom->entry(i).value_or(std::span<const std::uint8_t>{}); };
    if (auto fx = dreamcast::convert_dc_effects(member(0), member(1), member(2)))
        fuzz::check(Rom2::parse(*fx).has_value() && Rom2::parse(*fx)->count() == 407);

    static const auto map = dreamcast::DreamcastMap::parse(
        "pc-sprites 0x6\nsprite 0x0 0x0 0x4\nsprite 0x5 0x1 0x1\nextra 0x2\nquantise 0x0 0x484000\n"
        "quantise 0x2 0x484000\nquantise 0x3 0x484000\nquantise 0x6 0x484000\nquantise 0x1 0x484001\n"
        "own-palette 0x1\nown-palette 0x2\nown-palette 0x5\n");
    fuzz::check(map.has_value());
    const auto image = PeImage::parse(palette_image());
    fuzz::check(image.has_value());
    auto art = dreamcast::convert_dc_sprites(member(0), member(1), member(2), *map, *image);
    if (!art) return 0;
    const auto entries = read_tbl_rom(art->tbl_rom);
    fuzz::check(entries.has_value() && entries->size() == 7);
    const auto cg = CgArt::parse(art->cg_rom);
    fuzz::check(cg.has_value());
    const auto palettes = ArtPalettes::read(*cg);
    fuzz::check(palettes.has_value());
    return 0;
}
