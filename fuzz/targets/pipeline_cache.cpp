// Pipeline-cache files: the checks over any bytes, for the device and driver the file's header
// names (so that the length, digest and driver-header checks are reached) and for another.
#include "vantrel/gpu/pipeline_cache.hpp"
#include "vantrel_fuzz/fuzz.hpp"

namespace {

std::uint32_t pipeline_cache_u32(vantrel::fuzz::Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel::gpu;
    const auto in = vantrel::fuzz::input(data, size);
    PipelineCacheIdentity named;
    if (in.size() >= 40) {
        named.vendor_id = pipeline_cache_u32(in, 12);
        named.device_id = pipeline_cache_u32(in, 16);
        named.driver_version = pipeline_cache_u32(in, 20);
        for (std::size_t i = 0; i < named.cache_uuid.size(); ++i) named.cache_uuid[i] = in[24 + i];
    }
    for (const PipelineCacheIdentity& id : {named, PipelineCacheIdentity{}}) {
        const auto got = pipeline_cache_data(in, id);
        // The data handed to the driver lies inside the file.
        if (got && (got->data() < in.data() || got->data() + got->size() > in.data() + in.size())) std::abort();
    }
    return 0;
}
