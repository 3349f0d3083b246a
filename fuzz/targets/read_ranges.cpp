// The `dreamcast map` command's trace of the port's reads: ranges sorted and merged.
#include "dreamcast/dreamcast_command.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto ranges = tools::parse_read_ranges(fuzz::text(fuzz::input(data, size)));
    if (!ranges) return 0;
    for (std::size_t k = 1; k < ranges->size(); ++k)
        fuzz::check(std::uint64_t{(*ranges)[k].first} > std::uint64_t{(*ranges)[k - 1].second} + 16);
    return 0;
}
