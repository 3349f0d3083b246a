// PE headers and section table, and the reads at virtual addresses built on them.
#include <algorithm>

#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Parses the image, then reads at an address and length taken from the input's tail and at the
// edges of its sections.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    fuzz::Tail tail(in);
    const std::uint32_t va = tail.u32();
    // The mask caps the length at 65535, so 0x12345 becomes 0x2345.
    const std::size_t len = tail.u32() & 0xFFFF;
    if (auto b = image->bytes_at_va(va, len)) fuzz::check(b->size() == len);
    (void)image->u32_at_va(va);
    (void)image->table_at_va(va, len, "fuzz");
    // Reads each section's start and the last four bytes by either size; a size below 4 gives an
    // address before the section.
    for (std::size_t i = 0; i < std::min<std::size_t>(image->sections.size(), 64); ++i) {
        const PeSection& s = image->sections[i];
        (void)image->bytes_at_va(s.va, std::min<std::uint32_t>(s.raw_size, 64));
        (void)image->u32_at_va(s.va + s.virtual_size - 4);
        (void)image->u32_at_va(s.va + s.raw_size - 4);
    }
    (void)image->is_dreamcast();
    return 0;
}
