// The Dreamcast executable mapped into the PC layout, by a fixed map of every record kind
// whose Dreamcast addresses come partly from the input's tail. What maps is a PE image that
// reads back as a converted one.
#include <fmt/format.h>

#include "vantrel/dreamcast/exe.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    fuzz::Tail tail(in);
    const std::uint32_t seg_dc = 0x90000 + (tail.u32() & 0xFFFF);
    const std::uint32_t layout_dc = 0x90000 + (tail.u32() & 0xFFFF);
    const unsigned row = tail.u8();
    const std::string text = fmt::format(
        "section .rdata 0x44e000 0x2000\nsection .data 0x484000 0x400\npc-sprites 0x40\n"
        "sprite 0x0 0x100 0x20\nextra 0x500\nextra 0x501\n"
        "seg 0x44e000 0x100 {:#x}\nseg 0x484000 0x40 0xa0000\n"
        "ptr 0x44e000\nptr 0x484000\nptr 0x484004\nspr 0x484008\nspr 0x48400a\n"
        "layout 0x44f000 {:#x} 0,x131,{},1\ncode 0x8c010000 0x401000\n"
        "stack 0x4124f0 1,-1,2\nmode 0x484100 -640\nconst 0x44e200 3c00\n",
        seg_dc, layout_dc, row);
    auto map = dreamcast::DreamcastMap::parse(text);
    fuzz::check(map.has_value());
    auto mapped = dreamcast::map_dreamcast_exe(in, *map);
    if (!mapped) return 0;
    fuzz::check(mapped->unresolved_ptrs.size() <= map->ptrs.size());
    fuzz::check(mapped->unresolved_sprs.size() <= map->sprs.size());
    auto image = PeImage::parse(mapped->exe);
    fuzz::check(image && image->is_dreamcast());
    fuzz::check(image->bytes_at_va(0x44f000, 40 * 5).has_value());
    return 0;
}
