// The slot-layout tables of an executable found by shape, and matched against those of the
// same image read as the other release's.
#include <sstream>

#include "dreamcast/slot_layouts.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    const auto pc = tools::find_pc_layout_tables(*image);
    for (const auto& t : pc) fuzz::check(t.rows.size() >= 2);
    for (const auto& t : tools::find_dc_layout_tables(*image)) fuzz::check(t.rows.size() >= 2);
    std::ostringstream out;
    const tools::SlotLayoutMatches m = tools::match_slot_layouts(*image, *image, out);
    fuzz::check(m.layouts.size() + m.notes.size() == pc.size());
    return 0;
}
