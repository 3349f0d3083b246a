// QOI pictures, and the encoder's output decoded again.
#include "vantrel/formats/qoi.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Decodes a picture, then encodes and decodes it again, expecting identical size and pixels.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = qoi_decode(fuzz::input(data, size));
    if (!image) return 0;
    fuzz::check(image->pixels.size() == std::size_t{image->width} * image->height * 4);
    auto again = qoi_decode(qoi_encode(*image));
    // The result is tested first because the comparisons after it dereference it.
    fuzz::check(again && again->width == image->width && again->height == image->height &&
                again->pixels == image->pixels);
    return 0;
}
