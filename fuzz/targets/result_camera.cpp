// The station-result camera's tables and the poses computed from them.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/result_camera.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Loads the camera tables from the image and, only if that succeeds, computes two poses at one
// time value from the input's tail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    auto tables = ResultCameraTables::load(*image);
    if (!tables) return 0;
    fuzz::Tail tail(in);
    // Passed on unclamped, so pose_at must accept whatever value this yields.
    const float t = tail.f32();
    (void)tables->pose_at(0, t);
    (void)tables->pose_at(1, t);
    return 0;
}
