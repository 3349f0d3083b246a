// The stage tables of the executable: route file names, stages, timetables, station names,
// event lists, spawns and the traffic model table.
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stage_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    auto image = PeImage::parse(in);
    if (!image) return 0;
    auto tables = StageTables::load(*image);
    if (tables) {
        fuzz::check(tables->stages.size() == kStageCount);
        fuzz::Tail tail(in);
        const std::uint32_t station = tail.u32();
        for (const Stage& stage : tables->stages) (void)interval_at(stage, station);
    }
    (void)read_stage_records(*image, fuzz::Tail(in).u32());
    return 0;
}
