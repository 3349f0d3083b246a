// MPEG-1 layer II sound: a frame header on its own, and the stream decoded frame by frame.
#include "vantrel/mpeg/mp2.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::mpeg;
    (void)Mp2FrameHeader::parse(vantrel::fuzz::input(data, size));
    Mp2Stream stream(std::vector<std::uint8_t>(data, data + size), {{0, 0}});
    (void)stream.first_header();
    (void)stream.start_pts();
    for (int n = 0; n < 256; ++n) {
        auto block = stream.decode_frame();
        if (block && !*block) break;
        if (block) vantrel::fuzz::check((*block)->samples.size() == 1152 * (*block)->channels);
    }
    return 0;
}
