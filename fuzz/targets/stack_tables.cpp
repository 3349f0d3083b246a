// The tables the executable builds on its stack, read through the interpreter of their code
// (or as stored values in a Dreamcast-converted image).
#include "vantrel/formats/pe_image.hpp"
#include "vantrel/formats/stack_tables.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    for (const StackTableSite& site : {stage_intro_stack_table, cab_hud_stack_table})
        if (auto values = stack_table(*image, site)) fuzz::check(values->size() == site.entries);
    return 0;
}
