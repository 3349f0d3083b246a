// Raw DEFLATE under a cap (the first two bytes), behind output already held (the third byte's
// count of bytes), so that back-references may reach into it.
#include <algorithm>
#include <vector>

#include "vantrel/formats/inflate.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 3) return 0;
    const std::size_t cap = std::size_t{data[0]} << 8 | data[1];
    std::vector<std::uint8_t> out(data[2], 0x5A);
    const fuzz::Bytes stream = fuzz::input(data + 3, size - 3);
    auto used = inflate_stream(stream, out, cap);
    if (used) fuzz::check(*used <= stream.size() && out.size() <= std::max<std::size_t>(cap, data[2]));
    // The documented overshoot: one match (258) or one stored block (65535) past the cap.
    fuzz::check(out.size() <= std::max<std::size_t>(cap, data[2]) + 65535);
    return 0;
}
