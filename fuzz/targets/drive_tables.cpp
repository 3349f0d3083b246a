// The drive's tables of the executable: train records, stage trains, grade and curve scales,
// and the stage ranks; both loaders read every input. (The attract demo's loader reads a
// fixed-size slice and an event list through read_stage_records, which stage_tables fuzzes;
// it lives with the drive, which this build leaves out.)
#include "vantrel/engine/physics.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    (void)engine::DriveTables::load(*image);
    (void)engine::load_stage_ranks(*image);
    return 0;
}
