// The VTPK packed pictures, and the packer's output unpacked again.
#include "vantrel/image/rgba.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto picture = image::read_packed_rgba(fuzz::input(data, size));
    if (!picture) return 0;
    fuzz::check(picture->pixels.size() == std::size_t{picture->width} * picture->height * 4);
    // The packer stores every transparent pixel as (0, 0, 0, 0).
    image::RgbaImage expected = *picture;
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4)
        if (expected.pixels[i + 3] == 0) expected.pixels[i] = expected.pixels[i + 1] = expected.pixels[i + 2] = 0;
    auto again = image::read_packed_rgba(image::write_packed_rgba(*picture));
    fuzz::check(again && *again == expected);
    return 0;
}
