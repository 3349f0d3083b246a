// `pack-rgba`'s path through our code: a PNG file decoded (by libpng, refused above the
// packed format's side), packed, and unpacked again to the same pixels.
#include "image/image_file.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    // Small sides keep each run fast; the side check is the same code at any limit.
    auto picture = tools::decode_png(fuzz::input(data, size), 1024);
    if (!picture) return 0;
    fuzz::check(picture->pixels.size() == std::size_t{picture->width} * picture->height * 4);
    auto again = image::read_packed_rgba(image::write_packed_rgba(*picture));
    fuzz::check(bool(again));
    fuzz::check(again->width == picture->width && again->height == picture->height);
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        const bool clear = picture->pixels[i + 3] == 0;
        for (std::size_t c = 0; c < 4; ++c)
            fuzz::check(again->pixels[i + c] == (clear ? 0 : picture->pixels[i + c]));
    }
    return 0;
}
