// One part block on its own (the unpacking and the body's parts), and the LZ pass reader.
#include "vantrel/formats/part_block.hpp"
#include "vantrel/formats/parts.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const fuzz::Bytes in = fuzz::input(data, size);
    if (auto body = unpack_parts(in)) (void)parse_part_blocks(*body);
    (void)parse_part_blocks(in);
    (void)unpack_lz_pass(in);
    return 0;
}
