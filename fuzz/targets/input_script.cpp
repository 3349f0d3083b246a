// Input scripts: every query answers for any tick, and a pad entry written back as a pad line
// reads as the same sample.
#include <cmath>
#include <string>

#include "vantrel/input/script/input_recorder.hpp"
#include "vantrel/input/script/input_script.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    const auto s = script::parse_input_script(fuzz::text(fuzz::input(data, size)));
    if (!s) return 0;
    // The last tick is the largest 64-bit value, where a query that adds to the tick would wrap
    // round.
    for (const std::uint64_t tick : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{77}, ~std::uint64_t{0}}) {
        (void)s->keys_down_at(tick);
        (void)s->keys_held_at(tick);
        (void)s->pad_at(tick);
        (void)s->notches_at(tick);
    }
    for (const script::PadLine& line : s->pads) {
        if (!line.pad) continue;
        const auto& p = line.pad->snapshot;
        const float axes[] = {p.left_x, p.left_y, p.lt, p.rt, p.right_x, p.right_y};
        bool nan = false;
        for (float a : axes) nan = nan || std::isnan(a);
        // A NaN's exact bits need not survive the trip through text, and the comparison below is
        // on bytes, so such an entry is skipped.
        if (nan) continue;
        const auto again = script::parse_input_script("pad 0 " + script::pad_text(*line.pad));
        // The line must come back as exactly one entry; the order of the tests makes sure pads[0]
        // exists and holds a pad before its bytes are compared.
        fuzz::check(again && again->pads.size() == 1 && again->pads[0].pad &&
                    again->pads[0].pad->to_bytes() == line.pad->to_bytes());
    }
    return 0;
}
