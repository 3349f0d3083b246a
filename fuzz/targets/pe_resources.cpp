// The walk over a PE file's resource directory.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/pe_resources.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Lists an image's resources, then looks some up both straight from the image and from that list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    auto all = resources(*image);
    (void)find_resource(*image, 14, 1);
    (void)find_resource(*image, 3, 1);
    // The list is moved from here, so nothing may read it afterwards.
    if (all) (void)take_resource(std::move(*all), 14, 1);
    return 0;
}
