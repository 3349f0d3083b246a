// Raw DEFLATE without a cap.
#include <vector>

#include "vantrel/formats/inflate.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    std::vector<std::uint8_t> out;
    if (auto used = inflate_stream(fuzz::input(data, size), out)) fuzz::check(*used <= size);
    return 0;
}
