// Resampled sprites as list numbers: each canvas pixel's weighted art pixels stored once per
// distinct list, and the lists' colours under one palette.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "vantrel/base/numeric.hpp"
#include "vantrel/image/rgba.hpp"
#include "vantrel/par/map.hpp"
#include "vantrel/sprites/gpu_frame.hpp"

namespace vantrel::sprites {

// Weights are compared by their bits, so 0.0 and -0.0 differ and a NaN equals itself. This agrees
// with ResampleListHash, which hashes the same bits; both must change together.
bool ResampleList::operator==(const ResampleList& o) const {
    if (pairs.size() != o.pairs.size()) return false;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].first != o.pairs[i].first ||
            std::bit_cast<std::uint32_t>(pairs[i].second) != std::bit_cast<std::uint32_t>(o.pairs[i].second))
            return false;
    return true;
}

std::size_t ResampleListHash::operator()(const ResampleList& l) const {
    std::uint64_t h = 1469598103934665603ull;
    // Index and weight share one 64-bit value, and the multiplication makes the order of the pairs
    // count, as it does for equality.
    for (const auto& [index, weight] : l.pairs) {
        const std::uint64_t v = std::uint64_t{index} << 32 | std::bit_cast<std::uint32_t>(weight);
        h = (h ^ v) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// Appends one number per list, in order. A number is the list's position in interner.lists: A, B,
// A into an empty interner gives 0, 1, 0.
void intern_resample_lists(std::vector<ResampleList> lists, ListInterner& interner, std::vector<std::uint32_t>& out) {
    for (ResampleList& list : lists) {
        const auto it = interner.numbers.find(list);
        if (it != interner.numbers.end()) {
            out.push_back(it->second);
            continue;
        }
        const auto number = static_cast<std::uint32_t>(interner.lists.size());
        // The map takes its copy first, since the next line moves the list away.
        interner.numbers.emplace(list, number);
        interner.lists.push_back(std::move(list));
        out.push_back(number);
    }
}

// A number past the table becomes -1. The no_list marker has to lie past any table so that it ends
// up here.
std::vector<std::int32_t> map_through_table(std::span<const std::uint32_t> numbers, std::span<const std::int32_t> table) {
    std::vector<std::int32_t> out;
    out.reserve(numbers.size());
    for (const std::uint32_t n : numbers) out.push_back(n < table.size() ? table[n] : -1);
    return out;
}

namespace {

// The source pixels under destination pixel d: with k = 2, d = 3 spans 1.5 to 2.0, so source pixel
// 1; with k = 0.5, d = 1 spans 2 to 4, so pixels 2 and 3. k must be above 0, and the end is held
// to len so the last pixel does not read past the source.
std::vector<image::Weight> span_weights(std::size_t d, float k, std::uint64_t len) {
    const float lo = static_cast<float>(d) / k, hi = static_cast<float>(d + 1) / k;
    const auto first = saturate_cast<std::uint64_t>(std::floor(lo));
    const std::uint64_t end = std::min(saturate_cast<std::uint64_t>(std::ceil(hi)), len);
    return image::resample_weights(first, end, lo, hi);
}

}  // namespace

// Numbers here are local to the row, which lets rows run in parallel without sharing a table;
// build_resample_lists renumbers them.
RowLists resample_row_lists(const ResampleSource& src, std::size_t row) {
    RowLists out;
    out.numbers.assign(src.dw, no_list);
    // The vertical weights are the same along the whole row, so they are worked out once.
    const auto rows = span_weights(row, src.k, src.h);
    std::unordered_map<ResampleList, std::uint32_t, ResampleListHash> seen;
    std::optional<std::uint32_t> previous;
    for (std::size_t c = 0; c < src.dw; ++c) {
        ResampleList list;
        for (const image::Weight& cw : span_weights(c, src.k, src.w))
            for (const image::Weight& rw : rows) {
                const std::size_t at = (src.sy + rw.index) * src.art_width + src.sx + cw.index;
                if (at >= src.art.size()) std::abort();  // the art is smaller than its entry
                const std::uint8_t index = src.art[at];
                // Index 0 is transparent and is left out, so its share of the weight is missing
                // and list_colour_words arrives at a lower alpha.
                if (index != 0) list.pairs.emplace_back(index, rw.weight * cw.weight);
            }
        // The pixel keeps the no_list it was given at the start.
        if (list.pairs.empty()) {
            previous.reset();
            continue;
        }
        // Tried before the hash lookup, since an enlarged sprite gives runs of equal neighbours.
        if (previous && out.lists[*previous] == list) {
            out.numbers[c] = *previous;
            continue;
        }
        const auto it = seen.find(list);
        std::uint32_t number;
        if (it != seen.end()) {
            number = it->second;
        } else {
            number = static_cast<std::uint32_t>(out.lists.size());
            // Copied into the map before the move into out.lists.
            seen.emplace(list, number);
            out.lists.push_back(std::move(list));
        }
        out.numbers[c] = number;
        previous = number;
    }
    return out;
}

ResampleLists build_resample_lists(const ResampleSource& source, std::size_t dh) {
    auto rows = par::map_range(dh, 4, [&](std::size_t d) { return resample_row_lists(source, d); });
    // Merged on this thread in row order, so the numbering does not depend on the threads.
    ListInterner table;
    std::vector<std::uint32_t> raster;
    raster.reserve(source.dw * dh);
    for (RowLists& row : rows) {
        std::vector<std::uint32_t> global;
        intern_resample_lists(std::move(row.lists), table, global);
        // Turns row numbers into shared ones: with local 0 and 1 standing for 5 and 2, the pixels
        // 1, 0, 1 become 2, 5, 2. A pixel without a list gets -1, stored as 0xFFFFFFFF, which
        // Shader::resample skips.
        const std::vector<std::int32_t> to(global.begin(), global.end());
        for (const std::int32_t n : map_through_table(row.numbers, to)) raster.push_back(static_cast<std::uint32_t>(n));
    }
    return {words_blob(std::move(raster)),
            std::make_shared<const std::vector<ResampleList>>(std::move(table.lists))};
}

// Four words per list in table order, so list n starts at word 4 * n. rgba must cover each index
// in the lists; 256 entries always do, as the art holds bytes.
std::vector<std::uint32_t> list_colour_words(std::span<const ResampleList> table, std::span<const std::uint32_t> rgba,
                                             float k) {
    std::vector<std::uint32_t> out;
    out.reserve(table.size() * 4);
    // The area one canvas pixel takes in source pixels, 0.25 for k = 2. An opaque colour of weight
    // 0.125 then gives a = 0.5, and dividing its channels by A brings back the full colour.
    const float cover = 1.0f / (k * k);
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(round_i32(v), 0, 255)); };
    for (const ResampleList& list : table) {
        float A = 0.0f, R = 0.0f, G = 0.0f, B = 0.0f;
        for (const auto& [index, t] : list.pairs) {
            const std::uint32_t c = rgba[index];
            A += t * static_cast<float>(c >> 24);
            R += t * static_cast<float>(c & 0xFF);
            G += t * static_cast<float>((c >> 8) & 0xFF);
            B += t * static_cast<float>((c >> 16) & 0xFF);
        }
        // Written this way round so that a NaN also lands here. The zero in the fourth word tells
        // the reader to leave the pixel alone.
        if (!(A > 0.0f)) {
            out.insert(out.end(), {0u, 0u, 0u, 0u});
            continue;
        }
        // Rounding in the sums can push the ratio just over 1, which would make 1 - a negative.
        const float a = std::fmin((A / 255.0f) / cover, 1.0f);
        const std::uint32_t word = byte((R * 255.0f) / A) | byte((G * 255.0f) / A) << 8 | byte((B * 255.0f) / A) << 16 |
                                   byte(a * 255.0f) << 24;
        // Both fractions are stored as float bits, so the reader blends with these exact values
        // and does not derive them from the rounded alpha byte.
        out.insert(out.end(), {word, std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(1.0f - a), 1u});
    }
    return out;
}

}  // namespace vantrel::sprites
