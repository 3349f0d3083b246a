// The sector-layout probe of a disc image (the input is the image file), and the ISO 9660
// volume of the data track it finds.
#include "vantrel/disc/disc_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::disc;
    static vantrel::fuzz::MemoryFile memory;
    auto file = DiscFile::open(memory.write(vantrel::fuzz::input(data, size)));
    if (!file) std::abort();
    auto track = is_dreamcast_disc(*file, 0);
    if (!track) return 0;
    auto volume = IsoVolume::open(*track);
    if (!volume) return 0;
    (void)volume->find("1ST_READ.BIN");
    return 0;
}
