// The executable's strings: one read at an address from the input's tail, and the scanner of
// string runs over the input's first 16 KiB (it reads byte by byte, so a longer stretch only
// slows the search down).
#include <algorithm>

#include "vantrel/formats/exe_strings.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    fuzz::Tail tail(in);
    const std::size_t min_chars = tail.u8() % 8;
    const fuzz::Bytes head = in.first(std::min<std::size_t>(size, 16384));
    for (const FoundString& s : scan_strings(head, min_chars)) fuzz::check(s.offset < head.size());
    auto image = PeImage::parse(in);
    if (!image) return 0;
    (void)read_string(*image, tail.u32());
    for (const PeSection& s : image->sections) {
        (void)read_string(*image, s.va);
        break;
    }
    return 0;
}
