// The icon of a PE file: its first icon group and the images the group names.
#include "vantrel/formats/icon.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    auto icons = read_icons(*image);
    if (!icons) return 0;
    if (const IconBitmap* best = best_icon_bitmap(*icons))
        fuzz::check(best->rgba.size() == std::size_t{best->width} * best->height * 4);
    return 0;
}
