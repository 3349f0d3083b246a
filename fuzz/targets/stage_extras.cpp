// The built-in stage data's text: any text reads or is refused, and what reads stays in range.
#include "vantrel/play/stage_data/stage_extras.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto e = play::parse_stage_extras(fuzz::text(fuzz::input(data, size)), "stage-extras.txt");
    if (!e) fuzz::check(e.error().short_form().starts_with("stage-extras.txt line "));
    return 0;
}
