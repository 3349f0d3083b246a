// One icon resource on its own: the icon-group entries and the image decoder (PNG passed
// through, DIB decoded). Both read every input.
#include "vantrel/formats/icon.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    (void)read_icon_group(in);
    auto image = decode_icon_image(in);
    if (image)
        if (const auto* bitmap = std::get_if<IconBitmap>(&*image))
            fuzz::check(bitmap->rgba.size() == std::size_t{bitmap->width} * bitmap->height * 4);
    return 0;
}
