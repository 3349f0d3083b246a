// The rules' tables of the executable (with the bonus tables they include).
#include "vantrel/engine/rule_tables.hpp"
#include "vantrel/formats/pe_image.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto image = PeImage::parse(fuzz::input(data, size));
    if (!image) return 0;
    (void)engine::RuleTables::load(*image);
    return 0;
}
