// The MPEG-1 video decoder over an elementary stream: the pictures it gives, up to a bound,
// and the colour conversion of the first when it is of a movie's size. A few header bytes may
// declare 4095 x 4095 pictures, which the decoder makes as asked (a second or so each under
// the sanitizers); more of them, or their conversion, would only measure that time.
#include "vantrel/mpeg/video.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::mpeg;
    VideoDecoder decoder(std::vector<std::uint8_t>(data, data + size), {});
    if (!decoder.start()) return 0;
    std::vector<std::uint8_t> rgba;
    int errors = 0;
    for (int n = 0; n < 8 && errors < 64;) {
        auto picture = decoder.next_picture();
        if (!picture) {
            ++errors;
            continue;
        }
        if (!*picture) break;
        if (n++ == 0 && (*picture)->width * (*picture)->height <= 1024 * 1024) {
            (*picture)->to_rgba(rgba);
            vantrel::fuzz::check(rgba.size() == (*picture)->width * (*picture)->height * 4);
        }
        decoder.recycle(std::move(**picture));
    }
    return 0;
}
