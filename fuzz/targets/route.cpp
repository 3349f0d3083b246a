// Route .COM files and the lookups on the parsed route.
#include <algorithm>

#include "vantrel/formats/route.hpp"
#include "vantrel_fuzz/fuzz.hpp"

// Parses a route, then tries its lookups by segment and slot and checks the byte ranges it reports
// as uncovered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    auto route = Route::parse(fuzz::input(data, size));
    if (!route) return 0;
    for (std::size_t i = 0; i < route->segments.size(); ++i) {
        const auto points = route->segment_points(i);
        fuzz::check(points.size() <= route->slots.size());
    }
    // Goes two past the end: 10 slots are asked for 0 to 11.
    const std::size_t n = std::min<std::size_t>(route->slots.size() + 2, 4096);
    for (std::size_t slot = 0; slot < n; ++slot) {
        (void)route->segment_at(slot);
        (void)route->activation_list(slot);
    }
    std::uint64_t covered = 0;
    for (const ByteRange& r : route->uncovered_ranges(size)) {
        // Ranges must ascend without overlap: after offset 4, length 8, the next starts at 12 or
        // later.
        fuzz::check(r.offset >= covered && r.offset + r.len <= size);
        covered = r.offset + r.len;
    }
    return 0;
}
