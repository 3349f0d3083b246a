// Texture ROMs and the pictures made of their pages.
#include "vantrel/formats/texture_rom.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto rom = TexRom::parse(fuzz::input(data, size));
    if (!rom) return 0;
    // The page number is an index, so in a ROM with no pages any rectangle at all fails.
    for (const TexRect& r : rom->rects) fuzz::check(r.page < rom->pages.size());
    for (const TexPage& page : rom->pages) {
        fuzz::check(page.texels.size() == std::size_t{page.width} * page.height);
        // Four bytes per texel: a 4 × 4 page has 16 texels and expands to 64 bytes.
        fuzz::check(expand_texels(page).size() == page.texels.size() * 4);
        (void)tex_page_image(page);
    }
    return 0;
}
