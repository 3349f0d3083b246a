// ADX sound decoded block by block, and the AICA ADPCM decoder over the same bytes (it reads
// any input, so it needs no target of its own).
#include "vantrel/mpeg/adx.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::mpeg;
    const vantrel::fuzz::Bytes in = vantrel::fuzz::input(data, size);
    vantrel::fuzz::check(decode_aica_buffer(in).size() == 2 * size);
    (void)has_adx_signature(in);
    (void)AdxHeader::parse(in);
    AdxStream stream(std::vector<std::uint8_t>(data, data + size), 0);
    for (int n = 0; n < 256; ++n) {
        auto block = stream.decode();
        if (!block || !*block) break;
    }
    return 0;
}
