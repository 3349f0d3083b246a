// The text audit over art of any content: a header of width, height, flags and region, then
// the art's bytes (cut or padded to width × height).
#include <algorithm>
#include <type_traits>
#include <variant>
#include <vector>

#include "vantrel/text_audit/audit.hpp"
#include "vantrel_fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 8) return 0;
    const std::size_t width = data[0] % 65, height = data[1] % 65;
    const std::uint8_t flags = data[2];
    lettering::EntryPart part;
    part.style = static_cast<lettering::BoxStyle>(flags % 3);
    part.vertical = flags & 4;
    if (flags & 8) part.backdrop = lettering::Backdrop::Grid;
    if (!(flags & 16)) part.region = lettering::PixelRect{data[3], data[4], data[5], data[6]};
    const std::vector<std::uint64_t> boxes{text_audit::pack_box(data[7] % 32, data[7] / 32, 6, 6)};
    std::vector<std::uint8_t> art(width * height);
    std::copy_n(data + 8, std::min(art.size(), size - 8), art.begin());
    const auto a = text_audit::audit(part, boxes, art, width, height);
    if (!a) return 0;
    int last = -1;
    for (const text_audit::Finding& f : a->findings) {
        // Each kind once, Intrudes before Leftover and the rest in tag order.
        const int kind = static_cast<int>(f.index());
        const int rank = kind == 0 ? 1 : kind == 1 ? 0 : kind;
        fuzz::check(rank > last);
        last = rank;
        std::visit(
            [&](const auto& v) {
                if constexpr (std::is_base_of_v<text_audit::PixelSet, std::decay_t<decltype(v)>>) {
                    fuzz::check(!v.pixels.empty());
                    for (const text_audit::Pixel& p : v.pixels)
                        fuzz::check(p.x >= v.bounds.x0 && p.x < v.bounds.x1 && p.y >= v.bounds.y0 && p.y < v.bounds.y1 &&
                                    p.x < width && p.y < height);
                }
            },
            f);
    }
    return 0;
}
