// The pairing of two executables' data, over an image paired with itself, with function
// lists taken from its sections; then the builder's code pairs and pointer checks over the
// result.
#include <algorithm>
#include <sstream>

#include "dreamcast/exe_pairing.hpp"
#include "dreamcast/map_builder.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    tools::FunctionLists functions;
    for (const PeSection& s : image->sections) {
        functions.pc.push_back(s.va);
        functions.pc.push_back(s.va + 0x40);
    }
    std::sort(functions.pc.begin(), functions.pc.end());
    functions.pc.erase(std::unique(functions.pc.begin(), functions.pc.end()), functions.pc.end());
    functions.dc = functions.pc;
    dreamcast::DreamcastMap map;
    map.pc_sprites = 4;
    map.sprites = {{0, 1, 3}};
    std::ostringstream out;
    const tools::ExePairing p = tools::pair_executables(*image, *image, map, functions, out);
    fuzz::check(std::is_sorted(p.unmapped.begin(), p.unmapped.end()));
    fuzz::check(std::is_sorted(p.sprs.begin(), p.sprs.end()));
    map.segs = p.segs;
    map.ptrs = p.ptrs;
    map.sprs = p.sprs;
    const auto back = dreamcast::DreamcastMap::parse(map.write(""));
    fuzz::check(back && back->segs == map.segs);
    tools::pair_code_pointers(*image, *image, map);
    for (std::uint32_t a : p.ptrs) tools::check_pointer(*image, *image, map, a);
    return 0;
}
